/*
 * Serves time from CLOCK_MONOTONIC or, while the manual flag is set, from an atomic counter that
 * threads share without a lock. SteadyNs and SleepNs look at the flag when they are called, so
 * installing a manual clock does not cut short a real sleep already under way.
 */
#include "host/clock/clock.h"

#include <atomic>
#include <ctime>

namespace host::clock {
namespace {

std::atomic<bool> manual{false};
std::atomic<uint64_t> manual_ns{0};

uint64_t RealSteadyNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000ull + uint64_t(now.tv_nsec);
}

} // namespace

uint64_t SteadyNs() {
    if (manual.load(std::memory_order_acquire)) {
        return manual_ns.load(std::memory_order_acquire);
    }
    return RealSteadyNs();
}

void SleepNs(uint64_t ns) {
    if (manual.load(std::memory_order_acquire)) {
        manual_ns.fetch_add(ns, std::memory_order_acq_rel);
        return;
    }
    timespec wait{time_t(ns / 1'000'000'000ull), long(ns % 1'000'000'000ull)};
    // EINTR leaves the rest in wait: sleep it out.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) != 0) {
    }
}

void InstallManualClock(uint64_t start_ns) {
    // The counter is stored before the flag, so a thread that sees the flag also sees start_ns.
    manual_ns.store(start_ns, std::memory_order_release);
    manual.store(true, std::memory_order_release);
}

void RemoveManualClock() {
    manual.store(false, std::memory_order_release);
}

bool ManualClockInstalled() {
    return manual.load(std::memory_order_acquire);
}

void Advance(uint64_t ns) {
    manual_ns.fetch_add(ns, std::memory_order_acq_rel);
}

} // namespace host::clock
