#pragma once

// What the title thread spends in the recorder, for the perf report: process-wide counters that
// the recorder adds to and the report reads and resets by exchanging them with 0.

#include <array>
#include <atomic>
#include <cstdint>

namespace gpu {

struct TitleCounters {
    std::atomic<uint64_t> recordingNs{0}; // inside Clear, Draw, CopyRects and Present
    std::atomic<uint64_t> waitingNs{0};   // every wait, the one-frame-ahead wait included
    std::atomic<uint64_t> waits{0};
    std::array<std::atomic<uint64_t>, 5> waitNsByKind{}; // by WaitKind
    std::atomic<uint64_t> nextFrameNs{0};
    std::atomic<uint64_t> lockReadBacks{0};
    std::atomic<uint64_t> noOverwriteReadBacks{0};
};

TitleCounters& TitleThreadCounters();

// XBE_PERF is set: the perf traces are on. Read once.
bool PerfSwitch();

uint64_t SteadyNs();

} // namespace gpu
