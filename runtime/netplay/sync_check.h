#pragma once

// The records of the sync check, kept by sync_check.cpp: this game's record of every frame, the
// hashes it sent for every 30th, the peer's hashes as they come, and the next frame to send.
// Game thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/netplay/wire.h"

namespace netplay {

struct CheckRecord {
    uint32_t state_hash = 0;
    uint32_t counters_hash = 0;
    bool loading = false;
    uint32_t mxcsr = 0;
    char fighters[160] = {};
    struct Block {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
};

using CheckRecords = std::map<uint32_t, CheckRecord>;

class SyncChecks {
public:
    // A new match: no record, nothing sent, frame 0 next.
    void Reset();
    // This game's record of `frame`, made empty when new.
    CheckRecord& Record(uint32_t frame) { return m_own_records[frame]; }
    const CheckRecords& Records() const { return m_own_records; }
    void ClearRecords() { m_own_records.clear(); }
    // Sends the hashes of the check frames up to `limit` that have a record, from `side` in
    // match `match`.
    void SendDue(uint32_t limit, uint8_t side, uint16_t match);

    // The peer's hashes of a check frame.
    void StorePeer(const CheckBody& body) { m_peer_checks[body.frame] = body; }
    bool HasPeer(uint32_t frame) const { return m_peer_checks.count(frame) != 0; }
    void ClearPeer() { m_peer_checks.clear(); }
    // Compares each of the peer's hashes with the ones sent for its frame and forgets it, except
    // those of frames not sent yet; calls `differ` for each that differs, with the end of its
    // line ("" or ", loading").
    using Differ = void (*)(uint32_t frame, const CheckBody& ours, const CheckBody& theirs,
                            const char* suffix);
    void Compare(Differ differ);

    // Forgets the records, the hashes sent or the peer's before `frame`.
    void ForgetRecordsBefore(uint32_t frame);
    void ForgetSentBefore(uint32_t frame);
    void ForgetPeerBefore(uint32_t frame);

private:
    CheckRecords m_own_records;
    std::map<uint32_t, CheckBody> m_own_sent;
    std::map<uint32_t, CheckBody> m_peer_checks;
    uint32_t m_next_check = 0;
};

} // namespace netplay
