// Sending with the simulated network, the pump and the dispatch of what arrives (the inputs
// themselves go to the input queue), the inputs message and this player's input record.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "host/clock/clock.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace netplay {

namespace {

// A flood must not keep one pump from returning: what is left waits for the next one.
constexpr int MAX_DATAGRAMS_PER_PUMP = 4096;
// Lines per kind of dropped datagram.
constexpr uint32_t DROP_LINES = 8;
// How often a peer still in the match this game has left gets an answer to its inputs.
constexpr int64_t LEFT_MATCH_ANSWER_NS = 20'000'000;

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

// The key of the match that follows this meeting, from the peer's READY; false when its public
// value gives none.
bool agreeKey(Session& s, const MessageHeader& header, const ReadyBody& body) {
    const uint32_t p1_nonce = s.side == 0 ? s.meeting.own_nonce : body.nonce;
    const uint32_t p2_nonce = s.side == 0 ? body.nonce : s.meeting.own_nonce;
    DatagramKey key;
    if (!DeriveDatagramKey(s.meeting.own_keys, body.public_value, p1_nonce, p2_nonce, header.match,
                           s.meeting.Secret(), key)) {
        return false;
    }
    s.meeting.keys.Set(static_cast<uint16_t>(header.match + 1), key);
    return true;
}

Drop dispatchReady(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    ReadyBody body;
    if (!ReadReady(bytes, length, body) || !body.has_public_value) {
        return Drop::BadBody;
    }
    Meeting& meeting = s.meeting;
    // The first READY of the meeting fixes the key: a later one, a copy or not the peer's,
    // never replaces it.
    if (header.match == s.match && s.phase == PHASE_MEETING && !meeting.peer_ready) {
        if (!agreeKey(s, header, body)) {
            return Drop::BadBody;
        }
        meeting.peer_ready = true;
        meeting.peer_nonce = body.nonce;
        meeting.peer_setup = std::move(body.words);
        meeting.peer_delay = body.delay;
    }
    // The peer still meets for the match this game has started: it gets this game's READY of
    // that match, so it learns the nonce even when every earlier READY was lost, and the inputs
    // that show the match has begun. Once the peer's inputs of this match have come, it meets
    // no more: a READY then is a late copy (or not the peer's) and is not answered. Until then
    // the answers are spaced, so that two games whose inputs do not pass each other's tags
    // never answer each other's answers at full speed.
    if (static_cast<uint16_t>(header.match + 1) == s.match && isMatch(s.phase) &&
        !s.peer_in_match && meeting.MayAnswer(static_cast<int64_t>(host::clock::SteadyNs()))) {
        SendReady(header.match);
        SendInputs();
    }
    return Drop::None;
}

Drop dispatchInputs(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    InputsBody body;
    if (!ReadInputs(bytes, length, body)) {
        return Drop::BadBody;
    }
    const uint16_t next = static_cast<uint16_t>(s.match + 1);
    if (s.phase == PHASE_MEETING) {
        // Inputs of the match the peer has started; they count as its READY only once that READY
        // has arrived (the meeting waits for the nonce).
        if (header.match != next) {
            return Drop::None;
        }
    } else if (isMatch(s.phase)) {
        if (header.match != s.match) {
            return Drop::None;
        }
        s.peer_in_match = true;
    } else if (header.match == s.match && s.last_left == s.match) {
        // The peer is still in the match this game has left: answer, at most every 20 ms.
        s.inputs.NoteAcknowledgement(body.acknowledgement);
        const int64_t now = NowNs();
        if (now - s.last_answer_ns > LEFT_MATCH_ANSWER_NS) {
            SendInputs();
            s.last_answer_ns = now;
        }
        return Drop::None;
    } else if (header.match != next) {
        return Drop::None;
    }
    s.inputs.Store(body, s.current);
    return Drop::None;
}

Drop dispatchCheck(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    CheckBody body;
    if (!ReadCheck(bytes, length, body)) {
        return Drop::BadBody;
    }
    if (header.match == s.match && body.frame <= s.current + INPUT_WINDOW_FRAMES) {
        s.peer_checks[body.frame] = body;
    }
    return Drop::None;
}

Drop dispatchPicks(Session& s, const MessageHeader& header, const uint8_t* bytes, size_t length) {
    std::vector<uint32_t> words;
    if (length == HEADER_BYTES) {
        return Drop::None; // a player with no picks
    }
    if (!ReadPicks(bytes, length, words)) {
        return Drop::BadBody;
    }
    if (header.match != s.match || isMatch(s.phase)) {
        return Drop::None;
    }
    Picks& all = picks();
    std::lock_guard guard(all.lock);
    if (!all.peer_received && !words.empty()) {
        logMessage(1, "netplay: the other player picked %08X (match %u)", words[0], header.match);
    }
    all.peer = std::move(words);
    all.peer_received = !all.peer.empty();
    return Drop::None;
}

const char* dropReason(Drop why) {
    switch (why) {
    case Drop::Short:
        return "shorter than a header";
    case Drop::Foreign:
        return "not from the other game's address";
    case Drop::BadHeader:
        return "no TQBR header or a type without a case";
    case Drop::BadTag:
        return "no valid tag of the other game";
    case Drop::BadBody:
        return "shorter than its type's body";
    case Drop::None:
        break;
    }
    return "?";
}

// The key a datagram is tagged with: READY's is the meeting's (none without a secret); every
// other type's is that of its match, and picks sent before the match has one take the meeting's.
const DatagramKey* tagKey(const Session& s, uint8_t type, uint16_t match) {
    if (type == READY) {
        return s.meeting.TagKey();
    }
    const DatagramKey* key = s.meeting.keys.Find(match);
    return key == nullptr && type == PICKS ? s.meeting.TagKey() : key;
}

// Every datagram with a key gets its tag; one without goes as it is (the receiver drops it,
// except READY and picks of a meeting without a secret).
void appendTag(Message& message) {
    if (message.length < static_cast<int32_t>(HEADER_BYTES) ||
        static_cast<size_t>(message.length) + TAG_BYTES > MESSAGE_BYTES) {
        return;
    }
    const uint16_t match = static_cast<uint16_t>(message.data[6] | message.data[7] << 8);
    if (const DatagramKey* key = tagKey(session(), message.data[4], match)) {
        MakeTag(*key, message.data, static_cast<size_t>(message.length),
                message.data + message.length);
        message.length += static_cast<int32_t>(TAG_BYTES);
    }
}

} // namespace

std::mt19937& networkRandom() {
    static std::mt19937 generator(0x545142);
    return generator;
}

void ClearLagQueue() {
    lagQueue().clear();
}

void Send(const Message& plain) {
    const Session& s = session();
    if (plain.length <= 0) {
        return;
    }
    Message message = plain;
    appendTag(message);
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

Drop Dispatch(const uint8_t* bytes, size_t length) {
    Session& s = session();
    MessageHeader header;
    if (!ReadHeader(bytes, length, header)) {
        return Drop::BadHeader;
    }
    switch (header.type) {
    case READY:
        return dispatchReady(s, header, bytes, length);
    case INPUTS:
        return dispatchInputs(s, header, bytes, length);
    case CHECK:
        return dispatchCheck(s, header, bytes, length);
    case PICKS:
        return dispatchPicks(s, header, bytes, length);
    case DESYNC_DETAIL:
        if (length < 13) {
            return Drop::BadBody;
        }
        if (header.match == s.match && !switches().no_detail) {
            ReceiveDesyncMessage(bytes, length);
        }
        return Drop::None;
    default:
        return Drop::BadHeader;
    }
}

Drop Receive(const uint8_t* bytes, size_t length) {
    MessageHeader header;
    if (!ReadHeader(bytes, length, header)) {
        return Drop::BadHeader;
    }
    const Session& s = session();
    // This game's own datagram sent back from the peer's address: its tag is good (one key
    // serves both ways), but it is not the other game's.
    if (header.side == s.side) {
        return Drop::Foreign;
    }
    // Without a secret, READY and the picks before READY gives the match its key come untagged
    // (the picks' word count leaves a tag unread).
    const DatagramKey* key = tagKey(s, header.type, header.match);
    const bool untagged = key == nullptr && (header.type == READY || header.type == PICKS) &&
                          !s.meeting.Authenticated();
    if (!untagged) {
        if (key == nullptr || length < HEADER_BYTES + TAG_BYTES ||
            !TagMatches(*key, bytes, length)) {
            return Drop::BadTag;
        }
        length -= TAG_BYTES; // before every length test of the body
    }
    return Dispatch(bytes, length);
}

void NoteDrop(Drop why, size_t length, const host::winsock::Address& from) {
    static std::atomic<uint32_t> lines[DROP_KINDS];
    Session& s = session();
    const size_t kind = static_cast<size_t>(why);
    if (why == Drop::None || kind >= DROP_KINDS) {
        return;
    }
    ++s.dropped[kind];
    ++s.dropped_in_match[kind];
    if (firstFew(lines[kind], DROP_LINES)) {
        logMessage(4,
                   "netplay: dropped a datagram of %zu bytes from %u.%u.%u.%u:%u: %s (%llu so far)",
                   length, from.ip >> 24, from.ip >> 16 & 0xFF, from.ip >> 8 & 0xFF, from.ip & 0xFF,
                   from.port, dropReason(why), static_cast<unsigned long long>(s.dropped[kind]));
    }
}

void ReportMatchDrops() {
    Session& s = session();
    uint64_t total = 0;
    for (const uint64_t count : s.dropped_in_match) {
        total += count;
    }
    if (total == 0) {
        return;
    }
    const auto count = [&](Drop why) {
        return static_cast<unsigned long long>(s.dropped_in_match[static_cast<size_t>(why)]);
    };
    logMessage(4,
               "netplay: datagrams dropped in match %u: %llu short, %llu from other addresses, "
               "%llu without a header, %llu without a valid tag, %llu with a short body",
               s.match, count(Drop::Short), count(Drop::Foreign), count(Drop::BadHeader),
               count(Drop::BadTag), count(Drop::BadBody));
    std::fill(std::begin(s.dropped_in_match), std::end(s.dropped_in_match), 0);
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
    for (int taken = 0; taken < MAX_DATAGRAMS_PER_PUMP; ++taken) {
        host::winsock::Address from;
        int error = 0;
        const long received =
            host::winsock::ReceiveFrom(s.socket, buffer, sizeof buffer, &from, error);
        if (received < 0) {
            return; // nothing more waits, or the socket failed: the next pump tries again
        }
        const size_t length = static_cast<size_t>(received);
        // A short datagram from anyone is dropped and the pump reads on: one tiny datagram per
        // frame must not stall every wait.
        const Drop why = length < HEADER_BYTES       ? Drop::Short
                         : !(from == session().peer) ? Drop::Foreign
                                                     : Receive(buffer, length);
        NoteDrop(why, length, from);
    }
}

void SendReady(uint16_t match) {
    const Session& s = session();
    Message message;
    BuildReady(
        message, static_cast<uint8_t>(s.side), match,
        {s.meeting.own_nonce, s.meeting.own_setup, s.delay, true, s.meeting.own_keys.public_value});
    Send(message);
}

void SendInputs() {
    const Session& s = session();
    InputsBody body;
    if (!s.inputs.FillSend(body, s.current)) {
        return;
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
