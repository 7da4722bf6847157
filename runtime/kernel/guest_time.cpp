#include "runtime/kernel/guest_time.h"

#include <algorithm>

#include "runtime/kernel/clock.h"

namespace kernel {
namespace {

constexpr int64_t STEERED_SLICE_NS = 1'000'000;
// Long host waits are cut so that a time source installed meanwhile is noticed soon.
constexpr int64_t LONGEST_SLICE_NS = 100'000'000;

int64_t Clamp(uint64_t value) {
    return value > static_cast<uint64_t>(NO_DEADLINE - 1) ? NO_DEADLINE - 1
                                                          : static_cast<int64_t>(value);
}

} // namespace

int64_t GuestNowNs() {
    return Clamp(GuestTimeNs());
}

int64_t WaitDeadlineNs(const int64_t* timeout_100ns) {
    if (timeout_100ns == nullptr) {
        return NO_DEADLINE;
    }
    const int64_t value = *timeout_100ns;
    const int64_t now = GuestNowNs();
    // Relative (negative) or absolute system time (positive), both in 100 ns units.
    int64_t interval_100ns;
    if (value < 0) {
        if (value == INT64_MIN) {
            return NO_DEADLINE;
        }
        interval_100ns = -value;
    } else {
        const int64_t system_now = Clamp(SystemTime());
        interval_100ns = value > system_now ? value - system_now : 0;
    }
    if (interval_100ns > (NO_DEADLINE - now) / 100) {
        return NO_DEADLINE;
    }
    return now + interval_100ns * 100;
}

std::chrono::nanoseconds HostWaitSlice(int64_t deadline_ns, int64_t now_ns) {
    const int64_t remaining = std::max<int64_t>(deadline_ns - now_ns, 0);
    const int64_t slice = CurrentTimeSource() != nullptr ? STEERED_SLICE_NS : LONGEST_SLICE_NS;
    return std::chrono::nanoseconds(std::min(remaining, slice));
}

} // namespace kernel
