#pragma once

// Guest time as the waits see it: the installed time source when there is one, else the kernel's
// own clock, so that a frame-locked time source steers every time-out.

#include <chrono>
#include <cstdint>

namespace kernel {

inline constexpr int64_t NO_DEADLINE = INT64_MAX;

// Guest nanoseconds now.
int64_t GuestNowNs();

// The guest time at which a wait time-out ends: null never ends, negative is relative to now,
// positive an absolute system time, both in 100 ns units.
int64_t WaitDeadlineNs(const int64_t* timeout_100ns);

// How long a host wait may sleep before the deadline is tested again. While a time source steers
// guest time the host clock says nothing about it, so the wait looks again every millisecond.
std::chrono::nanoseconds HostWaitSlice(int64_t deadline_ns, int64_t now_ns);

} // namespace kernel
