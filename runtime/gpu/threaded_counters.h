#pragma once

// The perf switch and the clock of the recorder and the renderer's read-backs. What the title
// thread spends in the recorder goes to the perf report's title-thread counters.

#include <cstddef>
#include <cstdint>

namespace gpu {

// Index of the one-frame-ahead wait among the title thread's wait counters, after the WaitKind
// values.
inline constexpr size_t NEXT_FRAME_WAIT = 5;

// XBE_PERF is set: the perf traces are on. Read once.
bool PerfSwitch();

uint64_t SteadyNs();

} // namespace gpu
