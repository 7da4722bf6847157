#pragma once

// The perf switch and the clock of the recorder and the renderer's read-backs. What the title
// thread spends in the recorder goes to the perf report's title-thread counters.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gpu {

// Index of the one-frame-ahead wait among the title thread's wait counters, after the WaitKind
// values.
inline constexpr size_t NEXT_FRAME_WAIT = 5;

// XBE_PERF is set: the perf traces are on. Read once.
bool PerfSwitch();

uint64_t SteadyNs();

// The title thread's share, fed by the recorder and taken (exchanged with 0) by the report.
struct TitleThreadCounters {
    std::atomic<uint64_t> recordingNs{0};
    std::atomic<uint64_t> waitingNs{0};
    std::atomic<uint64_t> waits{0};
    // Waits by kind: read-back, resource, fence, flush, copy, next frame.
    std::array<std::atomic<uint64_t>, 6> waitNs{};
    std::atomic<uint64_t> lockReadBacks{0};
    std::atomic<uint64_t> noOverwriteReadBacks{0};
};
TitleThreadCounters& titleThreadCounters();

// The title thread's counters of one window, as plain numbers.
struct TitleThreadSample {
    uint64_t recordingNs = 0, waitingNs = 0, waits = 0;
    std::array<uint64_t, 6> waitNs{};
    uint64_t lockReadBacks = 0, noOverwriteReadBacks = 0;
};
// Takes the counters and sets them to 0.
TitleThreadSample TakeTitleThreadCounters();

} // namespace gpu
