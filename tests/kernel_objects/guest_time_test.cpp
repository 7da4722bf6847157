/*
 * Checks that kernel waits and timers run on guest time instead of the host clock. The fixture
 * puts a hand-moved nanosecond counter behind the kernel's time source; a test starts a wait or
 * timer, advances the counter and looks for the result. Time-outs are in units of 100 ns, negative
 * for relative and positive for absolute, so one unit is 100 steps of the counter.
 */
#include "runtime/kernel/guest_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/timers.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

// Atomic because the test thread moves it while waiting threads may be reading it through the time
// source.
std::atomic<uint64_t> g_guest_ns{0};

uint64_t TestSource() {
    return g_guest_ns.load();
}

// Guest time stands still unless the test moves it, as a frame-locked source does.
class SteeredTime : public ::testing::Test {
protected:
    void SetUp() override {
        g_guest_ns = 1'000'000'000;
        SetTimeSource(TestSource);
    }
    void TearDown() override { SetTimeSource(nullptr); }
};

TEST_F(SteeredTime, TimeOutEndsWhenGuestTimeMovesNotHostTime) {
    const auto event = MakeEvent(false, false);
    // Stands for "not returned yet"; the waiter overwrites it only once its wait has ended.
    std::atomic<uint32_t> status{0xFFFFFFFF};
    std::thread waiter([&] {
        // 100,000 units of 100 ns are 10,000,000 ns, which the steps below reach as 9,000,000 +
        // 1,000,000.
        const int64_t ten_ms = -100'000;
        status = WaitForObjects({&event, 1}, false, &ten_ms, false);
    });
    ASSERT_TRUE(testing::WaitersReach(event, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // host time alone: no time-out
    EXPECT_EQ(status.load(), 0xFFFFFFFFu);

    g_guest_ns += 9'000'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(status.load(), 0xFFFFFFFFu) << "9 ms of guest time is not 10";
    g_guest_ns += 1'000'000;
    waiter.join();
    EXPECT_EQ(status.load(), STATUS_TIMEOUT);
}

TEST_F(SteeredTime, AbsoluteTimeOutIsGuestSystemTime) {
    const auto event = MakeEvent(false, false);
    const int64_t at = static_cast<int64_t>(SystemTime()) + 50'000; // 5 ms ahead
    std::atomic<uint32_t> status{0xFFFFFFFF};
    std::thread waiter([&] { status = WaitForObjects({&event, 1}, false, &at, false); });
    ASSERT_TRUE(testing::WaitersReach(event, 1));
    g_guest_ns += 5'000'000;
    waiter.join();
    EXPECT_EQ(status.load(), STATUS_TIMEOUT);
}

TEST_F(SteeredTime, TimerFiresAtItsGuestDueTime) {
    const auto timer = MakeTimer(true);
    SetTimer(timer, -20'000, 0, 0); // 2 ms
    const std::shared_ptr<Object> object = timer;
    const int64_t poll = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(WaitForObjects({&object, 1}, false, &poll, false), STATUS_TIMEOUT);
    g_guest_ns += 2'000'000;
    EXPECT_EQ(WaitForObjects({&object, 1}, false, nullptr, false), STATUS_WAIT_0);
}

TEST(WaitDeadline, Forms) {
    EXPECT_EQ(WaitDeadlineNs(nullptr), NO_DEADLINE);
    // INT64_MIN has no positive counterpart in 64 bits, so it cannot be negated into a relative
    // time.
    const int64_t most_negative = INT64_MIN;
    EXPECT_EQ(WaitDeadlineNs(&most_negative), NO_DEADLINE);
    const int64_t zero = 0;
    const int64_t deadline = WaitDeadlineNs(&zero); // a time in the past: at once
    EXPECT_LE(deadline, GuestNowNs());
    // INT64_MAX units of 100 ns do not fit in 64-bit nanoseconds; the result must be no deadline,
    // not a wrapped one.
    const int64_t far = INT64_MAX;
    EXPECT_EQ(WaitDeadlineNs(&far), NO_DEADLINE);
}

} // namespace
} // namespace kernel
