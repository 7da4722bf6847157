#include "runtime/gpu/threaded_counters.h"

#include <chrono>
#include <cstdlib>

namespace gpu {

bool PerfSwitch() {
    static const bool on = std::getenv("XBE_PERF") != nullptr;
    return on;
}

uint64_t SteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace gpu
