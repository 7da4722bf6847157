/*
 * Drives the frame pacer with a false clock, and the hang watchdog with times passed in by hand,
 * so no test really waits. The pacer reads the time and sleeps through two callbacks, which lets
 * the tests compare exact deadlines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/shell/diag.h"
#include "runtime/shell/frame_pacer.h"

namespace {

constexpr int64_t PERIOD_60 = 1000000000 / 60;

// Sleeping moves the clock straight to the deadline. Both callbacks hold `this`, so the object
// must stay where it was made.
struct FakeTime {
    int64_t now = 1000;
    std::vector<int64_t> sleeps;
    FramePacer pacer{[this] { return now; },
                     [this](int64_t until) {
                         sleeps.push_back(until);
                         now = until;
                     }};
};

TEST(FramePacer, WaitsForEachDeadlineAndTakesTheDebt) {
    FakeTime time;
    time.pacer.Pace(60); // first frame starts the schedule
    EXPECT_TRUE(time.sleeps.empty());
    time.now += 1000000;
    time.pacer.Pace(60);
    ASSERT_EQ(time.sleeps.size(), 1u);
    // The deadline counts from the first frame, not from the end of the work: 1000 + 16666666.
    EXPECT_EQ(time.sleeps[0], 1000 + PERIOD_60);
    time.pacer.AddDebt(PERIOD_60);
    time.pacer.Pace(60);
    // One period was already used; this frame adds its own and the debt, which makes three.
    EXPECT_EQ(time.sleeps.back(), 1000 + 3 * PERIOD_60);
    time.pacer.Pace(60); // the debt was taken once
    EXPECT_EQ(time.sleeps.back(), 1000 + 4 * PERIOD_60);
}

TEST(FramePacer, LateFramesStartANewScheduleAndNoCapNeverWaits) {
    FakeTime time;
    time.pacer.Pace(60);
    time.now += 10 * PERIOD_60;
    time.pacer.Pace(60);
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(time.pacer.Deadline(), time.now);
    time.pacer.Pace(0);
    time.pacer.Pace(0);
    EXPECT_TRUE(time.sleeps.empty());
}

TEST(HangWatchdog, ReportsOncePerHangAfterTheThreshold) {
    diag::HangWatchdog watchdog(5000);
    EXPECT_EQ(watchdog.Check(4999, 0), 0u);
    // 6200 ms gives 6 whole seconds. A new beat at 8000 arms the report again, and exactly 5000 ms
    // later is enough.
    EXPECT_EQ(watchdog.Check(6200, 0), 6u);
    EXPECT_EQ(watchdog.Check(9000, 0), 0u); // same hang
    EXPECT_EQ(watchdog.Check(9000, 8000), 0u);
    EXPECT_EQ(watchdog.Check(13000, 8000), 5u); // a new hang
}

TEST(HangDump, SecondsListIsParsedAndSorted) {
    EXPECT_EQ(diag::ParseHangDumpSeconds("30, 5,10"), (std::vector<uint32_t>{5, 10, 30}));
    // An entry that is not wholly a number is dropped, so "9s" does not count as 9.
    EXPECT_EQ(diag::ParseHangDumpSeconds("x,7,,9s, 3 "), (std::vector<uint32_t>{3, 7}));
    EXPECT_TRUE(diag::ParseHangDumpSeconds(nullptr).empty());
    EXPECT_TRUE(diag::ParseHangDumpSeconds("").empty());
}

} // namespace
