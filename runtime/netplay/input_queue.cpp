/*
 * Keeps both sides' inputs in maps ordered by frame and decides what to acknowledge and send.
 * Store merges a peer message and moves m_first_missing over the unbroken run of received frames;
 * FillSend reports that number back and starts its window from the peer's own acknowledgement.
 * Successive windows overlap, so a later message can carry what a lost one held.
 */
#include "runtime/netplay/input_queue.h"

#include <algorithm>

namespace netplay {

namespace {

// Inputs kept behind the frame they are trimmed at, and behind the peer's acknowledgement.
constexpr uint32_t KEPT_BEHIND_ACKNOWLEDGED = 64;

InputRecord recordOr(const InputMap& map, uint32_t frame) {
    const auto found = map.find(frame);
    return found != map.end() ? found->second : InputRecord{};
}

} // namespace

void FillDefaults(InputMap& map, uint32_t count) {
    for (uint32_t frame = 0; frame < count; ++frame) {
        map[frame] = InputRecord{};
    }
}

void InputQueue::Clear() {
    ClearInputs();
    m_peer_ack = 0;
    m_first_missing = 0;
    m_peer_frame = 0;
    m_peer_lead = 0;
}

void InputQueue::ClearInputs() {
    m_local.clear();
    m_remote.clear();
}

void InputQueue::PutLocal(uint32_t frame, const InputRecord& record) {
    m_local[frame] = record;
}

void InputQueue::DefaultLocal(uint32_t count) {
    FillDefaults(m_local, count);
}

void InputQueue::DefaultRemote(uint32_t count) {
    FillDefaults(m_remote, count);
    AdvanceFirstMissing();
}

// Stops at the first gap: with frames 0, 1 and 3 stored it rests at 2, and once 2 arrives it moves
// on to 4. It looks only forward, so trimming older records does not disturb it.
void InputQueue::AdvanceFirstMissing() {
    while (m_remote.count(m_first_missing)) {
        ++m_first_missing;
    }
}

void InputQueue::Store(const InputsBody& body, uint32_t current) {
    NoteAcknowledgement(body.acknowledgement);
    // A message that arrives late, with a lower frame, must not move the peer's position back.
    if (body.frame >= m_peer_frame) {
        m_peer_frame = body.frame;
        m_peer_lead = body.lead;
    }
    for (size_t i = 0; i < body.records.size(); ++i) {
        const uint32_t frame = body.first + static_cast<uint32_t>(i);
        if (frame > current + INPUT_WINDOW_FRAMES) {
            break;
        }
        m_remote.emplace(frame, body.records[i]); // a received input never changes
    }
    AdvanceFirstMissing();
}

void InputQueue::NoteAcknowledgement(uint32_t acknowledgement) {
    m_peer_ack = std::max(m_peer_ack, acknowledgement);
}

bool InputQueue::FillSend(InputsBody& body, uint32_t current) const {
    if (m_local.empty()) {
        return false;
    }
    const uint32_t last = m_local.rbegin()->first;
    const uint32_t lowest = m_local.begin()->first;
    // An acknowledgement of 10 starts the window at frame 9; 0 is kept apart because 0 - 1 would
    // wrap.
    uint32_t start = m_peer_ack == 0 ? 0 : m_peer_ack - 1;
    if (last >= start && last - start >= MAX_INPUT_RECORDS) {
        start = last - (MAX_INPUT_RECORDS - 1);
    }
    // The lower bound skips trimmed frames. The upper one leaves at least the last input to send
    // when the peer already has everything.
    start = std::min(std::max(start, lowest), last);
    body.acknowledgement = m_first_missing;
    body.frame = current;
    body.lead = current - m_peer_frame;
    body.first = start;
    body.records.clear();
    for (uint32_t frame = start; frame <= last && body.records.size() < MAX_INPUT_RECORDS;
         ++frame) {
        body.records.push_back(recordOr(m_local, frame));
    }
    return true;
}

void InputQueue::Trim(uint32_t frame) {
    const uint32_t acknowledged =
        m_peer_ack > KEPT_BEHIND_ACKNOWLEDGED ? m_peer_ack - KEPT_BEHIND_ACKNOWLEDGED : 0;
    // With an acknowledgement of 100, Trim(80) drops local inputs before 36 but remote ones before
    // 80.
    m_local.erase(m_local.begin(), m_local.lower_bound(std::min(acknowledged, frame)));
    m_remote.erase(m_remote.begin(), m_remote.lower_bound(frame));
}

InputRecord InputQueue::LocalAt(uint32_t frame) const {
    return recordOr(m_local, frame);
}

InputRecord InputQueue::RemoteAt(uint32_t frame) const {
    return recordOr(m_remote, frame);
}

} // namespace netplay
