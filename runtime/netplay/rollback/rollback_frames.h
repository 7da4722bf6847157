#pragma once

// The pacing of a rollback match's frames, kept by rollback_frames.cpp: the loading mark, the
// frames run again after a rollback, late frames, how far this game runs ahead of the peer, the
// timing lines and the BACK scan. Game thread only.

#include <cstdint>

namespace netplay {

struct RollbackPacing {
    // A new match at `now_ns`: loading, nothing run again or timed, no timing line yet; `reads`
    // and `switches` are the journaled reads and state switches the loading mark starts from.
    void Reset(int64_t now_ns, uint32_t reads, uint32_t switches);

    // Frames run again after a rollback, up to `resimulate_until`.
    bool resimulating = false;
    uint32_t resimulate_until = 0;
    int64_t rollback_ns = 0;
    uint32_t last_rollback_frame = 0;
    // The loading mark: set by a state switch, cleared after frames without reads.
    bool loading = false;
    uint32_t stable_frames = 0;
    uint32_t last_reads = 0;
    uint32_t last_switches = 0;
    // The newest frame started and when, for late frames.
    uint32_t timed_frame = 0;
    int64_t timed_ns = 0;
    // Frames in a row this game ran ahead, and the last frame counted.
    uint32_t ahead_count = 0;
    uint32_t ahead_frame = 0;
    int64_t last_pacing_ns = 0;
    // The last timing line.
    int64_t last_check_ns = 0;
    uint32_t last_check_waits = 0;
    uint32_t last_check_rollbacks = 0;
    // The next frame the BACK scan reads.
    uint32_t back_scan = 0;
};

} // namespace netplay
