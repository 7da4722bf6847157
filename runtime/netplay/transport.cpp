// Sending with the simulated network, the pump and the dispatch of what arrives, the inputs
// message and this player's input record.

#include <algorithm>
#include <cstring>

#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace netplay {

namespace {

struct DelayedDatagram {
    int64_t due_ns = 0;
    std::vector<uint8_t> bytes;
};

std::deque<DelayedDatagram>& lagQueue() {
    static std::deque<DelayedDatagram> queue;
    return queue;
}

void sendNow(const uint8_t* bytes, size_t length) {
    const Session& s = session();
    if (s.socket == host::winsock::NO_SOCKET) {
        return;
    }
    int error = 0;
    host::winsock::SendTo(s.socket, bytes, length, s.peer, error);
}

bool isMatch(uint32_t phase) {
    return phase == PHASE_LOCKSTEP || phase == PHASE_ROLLBACK;
}

void storeInputs(Session& s, const InputsBody& body) {
    s.peer_ack = std::max(s.peer_ack, body.acknowledgement);
    if (body.frame >= s.peer_frame) {
        s.peer_frame = body.frame;
        s.peer_lead = body.lead;
    }
    for (size_t i = 0; i < body.records.size(); ++i) {
        const uint32_t frame = body.first + static_cast<uint32_t>(i);
        if (frame > s.current + 600) {
            break;
        }
        s.remote.emplace(frame, body.records[i]); // a received input never changes
    }
    while (s.remote.count(s.first_missing)) {
        ++s.first_missing;
    }
}

void dispatchReady(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    ReadyBody body;
    if (!ReadReady(bytes, length, body)) {
        return;
    }
    if (header.match == s.match && s.phase == PHASE_MEETING) {
        s.peer_ready = true;
        s.peer_nonce = body.nonce;
        s.peer_setup = std::move(body.words);
        s.peer_delay = body.delay;
    }
    if (static_cast<uint16_t>(header.match + 1) == s.match && isMatch(s.phase)) {
        // The peer still meets for the match this game has started: it gets this game's READY of
        // that match, so it learns the nonce even when every earlier READY was lost, and the
        // inputs that show the match has begun.
        SendReady(header.match);
        SendInputs();
    }
}

void dispatchInputs(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    InputsBody body;
    if (!ReadInputs(bytes, length, body)) {
        return;
    }
    const uint16_t next = static_cast<uint16_t>(s.match + 1);
    if (s.phase == PHASE_MEETING) {
        // Inputs of the match the peer has started; they count as its READY only once that READY
        // has arrived (the meeting waits for the nonce).
        if (header.match != next) {
            return;
        }
    } else if (isMatch(s.phase)) {
        if (header.match != s.match) {
            return;
        }
    } else if (header.match == s.match && s.last_left == s.match) {
        // The peer is still in the match this game has left: answer, at most every 20 ms.
        s.peer_ack = std::max(s.peer_ack, body.acknowledgement);
        const int64_t now = NowNs();
        if (now - s.last_answer_ns > 20'000'000) {
            SendInputs();
            s.last_answer_ns = now;
        }
        return;
    } else if (header.match != next) {
        return;
    }
    storeInputs(s, body);
}

void dispatchCheck(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    CheckBody body;
    if (!ReadCheck(bytes, length, body) || header.match != s.match ||
        body.frame > s.current + 600) {
        return;
    }
    s.peer_checks[body.frame] = body;
}

void dispatchPicks(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    std::vector<uint32_t> words;
    if (header.match != s.match || isMatch(s.phase) || !ReadPicks(bytes, length, words)) {
        return;
    }
    Picks& all = picks();
    std::lock_guard guard(all.lock);
    if (!all.peer_received && !words.empty()) {
        logMessage(1, "netplay: the other player picked %08X (match %u)", words[0], header.match);
    }
    all.peer = std::move(words);
    all.peer_received = !all.peer.empty();
}

} // namespace

std::mt19937& networkRandom() {
    static std::mt19937 generator(0x545142);
    return generator;
}

void ClearLagQueue() {
    lagQueue().clear();
}

void Send(const Message& message) {
    const Session& s = session();
    if (message.length <= 0) {
        return;
    }
    std::mt19937& random = networkRandom();
    if (s.loss != 0 && static_cast<int>(random() % 100) < s.loss) {
        return;
    }
    if (s.lag == 0 && s.jitter == 0) {
        sendNow(message.data, static_cast<size_t>(message.length));
        return;
    }
    const int64_t extra = s.jitter != 0 ? random() % (static_cast<uint32_t>(s.jitter) + 1) : 0;
    lagQueue().push_back({NowNs() + (s.lag + extra) * 1'000'000,
                          std::vector<uint8_t>(message.data, message.data + message.length)});
}

void Dispatch(const uint8_t* bytes, size_t length) {
    Session& s = session();
    MessageHeader header;
    if (!ReadHeader(bytes, length, header)) {
        return;
    }
    switch (header.type) {
    case READY:
        dispatchReady(s, header, bytes, length);
        break;
    case INPUTS:
        dispatchInputs(s, header, bytes, length);
        break;
    case CHECK:
        dispatchCheck(s, header, bytes, length);
        break;
    case PICKS:
        dispatchPicks(s, header, bytes, length);
        break;
    case DESYNC_DETAIL:
        if (header.match == s.match && !switches().no_detail) {
            ReceiveDesyncMessage(bytes, length);
        }
        break;
    default:
        break;
    }
}

void Pump() {
    ServiceFeed();
    std::deque<DelayedDatagram>& queue = lagQueue();
    const int64_t now = NowNs();
    for (auto entry = queue.begin(); entry != queue.end();) {
        if (entry->due_ns <= now) {
            sendNow(entry->bytes.data(), entry->bytes.size());
            entry = queue.erase(entry);
        } else {
            ++entry;
        }
    }
    const Session& s = session();
    if (s.socket == host::winsock::NO_SOCKET) {
        return;
    }
    uint8_t buffer[RECEIVE_BYTES];
    for (;;) {
        host::winsock::Address from;
        int error = 0;
        const long received =
            host::winsock::ReceiveFrom(s.socket, buffer, sizeof buffer, &from, error);
        if (received < 0) {
            return; // nothing more waits, or the socket failed: the next pump tries again
        }
        // A short datagram from anyone is dropped and the pump reads on: one tiny datagram per
        // frame must not stall every wait.
        if (received < static_cast<long>(HEADER_BYTES) || !(from == session().peer)) {
            continue;
        }
        Dispatch(buffer, static_cast<size_t>(received));
    }
}

void SendReady(uint16_t match) {
    const Session& s = session();
    Message message;
    BuildReady(message, static_cast<uint8_t>(s.side), match, {s.own_nonce, s.own_setup, s.delay});
    Send(message);
}

void SendInputs() {
    const Session& s = session();
    if (s.local.empty()) {
        return;
    }
    const uint32_t last = s.local.rbegin()->first;
    const uint32_t lowest = s.local.begin()->first;
    uint32_t start = s.peer_ack == 0 ? 0 : s.peer_ack - 1;
    if (last >= start && last - start >= MAX_INPUT_RECORDS) {
        start = last - (MAX_INPUT_RECORDS - 1);
    }
    start = std::min(std::max(start, lowest), last);
    InputsBody body;
    body.acknowledgement = s.first_missing;
    body.frame = s.current;
    body.lead = s.current - s.peer_frame;
    body.first = start;
    for (uint32_t frame = start; frame <= last && body.records.size() < MAX_INPUT_RECORDS;
         ++frame) {
        const auto found = s.local.find(frame);
        body.records.push_back(found != s.local.end() ? found->second : InputRecord{});
    }
    Message message;
    BuildInputs(message, static_cast<uint8_t>(s.side), s.match, body);
    Send(message);
}

InputRecord ReadLocalInput() {
    Session& s = session();
    InputRecord record;
    record.sticks = NEUTRAL_STICKS;
    GameAdapter::InputButtons(record.buttons, record.sticks);
    if (s.back_ends_match && GameAdapter::BackHeld()) {
        record.buttons |= BACK_BIT;
    }
    s.frame_word = record.sticks;
    s.frame_word_fresh = true;
    const Switches& test = switches();
    if (test.stick_noise) {
        static uint32_t noise = 0x8B817E80;
        static uint32_t state = 0;
        if (state == 0) {
            std::random_device device;
            state = device() % 2147483647u;
            state = state == 0 ? 1 : state;
        }
        const auto draw = [] {
            state = static_cast<uint32_t>(uint64_t{state} * 48271 % 2147483647u);
            return state;
        };
        static constexpr uint8_t BASE[4] = {128, 126, 129, 139};
        const uint32_t e = draw();
        const uint32_t g = draw();
        const uint32_t axis = e % 4;
        const uint32_t value = (BASE[axis] + g % 3 - 1) & 0xFF;
        noise = (noise & ~(0xFFu << (8 * axis))) | value << (8 * axis);
        record.sticks = noise;
    }
    if (!test.raw_sticks) {
        for (int axis = 0; axis < 4; ++axis) {
            const uint32_t shift = 8 * axis;
            const uint32_t value = record.sticks >> shift & 0xFF;
            if (value >= 80 && value <= 174) {
                record.sticks =
                    (record.sticks & ~(0xFFu << shift)) | (NEUTRAL_STICKS & (0xFFu << shift));
            }
        }
    }
    return record;
}

} // namespace netplay
