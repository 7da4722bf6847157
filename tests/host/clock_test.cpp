/*
 * Checks host::clock on the real clock, where a sleep must take its time, and on the manual one,
 * which stands still until moved. The installed clock is shared by the process, so the tests
 * remove it themselves.
 */
#include "host/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(HostClock, TheRealClockMovesAndASleepWaits) {
    host::clock::RemoveManualClock();
    const uint64_t before = host::clock::SteadyNs();
    host::clock::SleepNs(2'000'000);
    EXPECT_GE(host::clock::SteadyNs() - before, 2'000'000u);
}

TEST(HostClock, OnTheManualClockOnlySleepsAndAdvancesMoveTime) {
    host::clock::InstallManualClock(5'000);
    EXPECT_EQ(host::clock::SteadyNs(), 5'000u);
    // A ten-second sleep returns at once and moves the clock by exactly its length.
    host::clock::SleepNs(10'000'000'000ull);
    EXPECT_EQ(host::clock::SteadyNs(), 10'000'005'000ull);
    // Manual time is one value for all threads: the main thread sees these 1,000 ns.
    std::thread other([] { host::clock::Advance(1'000); });
    other.join();
    EXPECT_EQ(host::clock::SteadyNs(), 10'000'006'000ull);
    host::clock::RemoveManualClock();
    EXPECT_FALSE(host::clock::ManualClockInstalled());
    EXPECT_GT(host::clock::SteadyNs(), 0u);
}

} // namespace
