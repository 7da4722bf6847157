/*
 * Keeps the title thread's counters in one process-wide object that the report drains, along with
 * the monotonic clock and a perf switch looked up on first use.
 */
#include "runtime/gpu/threaded_counters.h"

#include <chrono>
#include <cstdlib>

#include "runtime/shell/env.h"

namespace gpu {

bool PerfSwitch() {
    static const bool on = switchValue("PERF") != nullptr;
    return on;
}

uint64_t SteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TitleThreadCounters& titleThreadCounters() {
    static TitleThreadCounters counters;
    return counters;
}

TitleThreadSample TakeTitleThreadCounters() {
    TitleThreadCounters& c = titleThreadCounters();
    TitleThreadSample s;
    // Each exchange is atomic by itself, so an atomic add made meanwhile counts in this window or
    // the next; the fields together are not one snapshot.
    s.recordingNs = c.recordingNs.exchange(0);
    s.waitingNs = c.waitingNs.exchange(0);
    s.waits = c.waits.exchange(0);
    for (size_t i = 0; i < s.waitNs.size(); ++i) {
        s.waitNs[i] = c.waitNs[i].exchange(0);
    }
    s.lockReadBacks = c.lockReadBacks.exchange(0);
    s.noOverwriteReadBacks = c.noOverwriteReadBacks.exchange(0);
    return s;
}

} // namespace gpu
