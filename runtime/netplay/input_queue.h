#pragma once

// The inputs of a match by frame: this game's, kept until the peer has them, and the peer's as
// its inputs messages bring them, with how far the peer has got; and the window of this game's
// inputs each inputs message carries. Game thread only.

#include <cstdint>
#include <map>

#include "runtime/netplay/wire.h"

namespace netplay {

// How far past the current frame a received input (or sync check) is still kept, in frames.
inline constexpr uint32_t INPUT_WINDOW_FRAMES = 600;

using InputMap = std::map<uint32_t, InputRecord>;

// The record with the greatest frame at or below `frame`; the default record when none.
inline InputRecord LatestAtOrBefore(const InputMap& map, uint32_t frame) {
    const auto found = map.upper_bound(frame);
    return found == map.begin() ? InputRecord{} : std::prev(found)->second;
}

// Fills `map` with the default record for frames 0 .. count - 1.
void FillDefaults(InputMap& map, uint32_t count);

class InputQueue {
public:
    // A new match: no input of either side, nothing acknowledged, the peer at frame 0.
    void Clear();
    // Both sides' inputs forgotten; what the peer acknowledged and reached stays.
    void ClearInputs();

    // This game's input of `frame`.
    void PutLocal(uint32_t frame, const InputRecord& record);
    // Default inputs of frames 0 .. count - 1, this game's or the peer's.
    void DefaultLocal(uint32_t count);
    void DefaultRemote(uint32_t count);

    // The peer's inputs message at this game's frame `current`: its acknowledgement, its frame
    // and lead, and its records up to the input window (a received input never changes).
    void Store(const InputsBody& body, uint32_t current);
    // An acknowledgement outside the match's inputs (the peer still in a match this game left).
    void NoteAcknowledgement(uint32_t acknowledgement);
    // The inputs message at `current`: from just before the first frame the peer lacks, at most
    // MAX_INPUT_RECORDS ending at the last input; false when this game has no input yet.
    bool FillSend(InputsBody& body, uint32_t current) const;
    // Forgets the inputs before `frame`; this game's stay while the peer has not acknowledged
    // them.
    void Trim(uint32_t frame);

    const InputMap& Local() const { return m_local; }
    const InputMap& Remote() const { return m_remote; }
    // The input of `frame`, or the default record when there is none.
    InputRecord LocalAt(uint32_t frame) const;
    InputRecord RemoteAt(uint32_t frame) const;
    bool HasRemote(uint32_t frame) const { return m_remote.count(frame) != 0; }
    // The peer's latest input at or before `frame`: its prediction of that frame.
    InputRecord PredictRemote(uint32_t frame) const { return LatestAtOrBefore(m_remote, frame); }

    // The first frame whose peer input has not come, which this game acknowledges.
    uint32_t FirstMissing() const { return m_first_missing; }
    // The first frame the peer lacks of this game's inputs, as it last said.
    uint32_t PeerAcknowledged() const { return m_peer_ack; }
    // The peer's frame and its lead over this game, as its latest inputs message said.
    uint32_t PeerFrame() const { return m_peer_frame; }
    uint32_t PeerLead() const { return m_peer_lead; }

private:
    void AdvanceFirstMissing();

    InputMap m_local;
    InputMap m_remote;
    uint32_t m_first_missing = 0;
    uint32_t m_peer_ack = 0;
    uint32_t m_peer_frame = 0;
    uint32_t m_peer_lead = 0;
};

} // namespace netplay
