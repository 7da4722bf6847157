/*
 * Checks the runtime's kernel clock from the guest's side, through exported data words and calls,
 * and from the host's side, through raw readings fed in by hand. The first test swaps in a fixed
 * time source and puts the default back before it ends, because the source outlives the test. The
 * second walks the clock through a long stop, and the third lets the real clock thread run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/kernel/clock.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

constexpr uint64_t MS = 1'000'000;

// 5'016 ms in nanoseconds. It never moves, so readings taken one after another can be compared for
// equality.
uint64_t frameTime() {
    return 5'000 * MS + 16 * MS;
}

TEST(ClockTest, ATimeSourceSteersTheTickCountAndCounters) {
    GuestCall guest;
    const uint32_t tick_count =
        kernel::FindExport(kernel::ExportOrdinal("KeTickCount"))->data_address;
    const uint32_t interrupt_time =
        kernel::FindExport(kernel::ExportOrdinal("KeInterruptTime"))->data_address;
    ASSERT_NE(tick_count, 0u);
    kernel::SetTimeSource(frameTime);
    kernel::UpdateClockExports();
    EXPECT_EQ(guest.read32(tick_count), 5'016u);
    // 50'160'000 units of 100 ns, which fits in 32 bits, so both high words read 0 here. The guest
    // block holds the low word, then the high word twice.
    const uint64_t hundreds = 5'016 * MS / 100;
    EXPECT_EQ(guest.read32(interrupt_time), static_cast<uint32_t>(hundreds));
    EXPECT_EQ(guest.read32(interrupt_time + 4), static_cast<uint32_t>(hundreds >> 32));
    EXPECT_EQ(guest.read32(interrupt_time + 8), static_cast<uint32_t>(hundreds >> 32));

    EXPECT_EQ(guest.call("KeQueryPerformanceFrequency", {}), 3'375'000u);
    EXPECT_EQ(guest.call("KeQueryPerformanceCounter", {}), 16'929'000u); // 5.016 s
    EXPECT_EQ(guest.context.edx, 0u);
    guest.call("KeQueryInterruptTime", {});
    EXPECT_EQ(guest.context.eax, static_cast<uint32_t>(hundreds));
    const uint32_t out = memory::AllocateSystem(8, 16);
    guest.call("KeQuerySystemTime", {out});
    const uint64_t system_time = guest.read32(out) | uint64_t{guest.read32(out + 4)} << 32;
    EXPECT_EQ(system_time, kernel::SystemTime());
    EXPECT_GT(system_time, 132'000'000'000'000'000ull); // after 2019
    guest.call("KeQuerySystemTime", {0x00300000});      // nowhere to write: nothing happens

    kernel::SetTimeSource(nullptr);
    kernel::UpdateClockExports();
    // The bound lies under the fixed source's 5'016, so a tick count left over from it would fail.
    EXPECT_LT(guest.read32(tick_count), 5'000u); // back to the process's own time
}

TEST(ClockTest, StallsCountOnlyAsTheThreshold) {
    const uint64_t second = 1'000 * MS;
    kernel::ClockTickAt(second);
    kernel::ClockTickAt(second + MS);
    EXPECT_EQ(kernel::HostTimeFromRaw(second + MS + MS / 2), second + MS + MS / 2);
    // Stopped for 10 s: before the next tick the time stops at the threshold past the last tick.
    const uint64_t resumed = 11 * second + MS;
    EXPECT_EQ(kernel::HostTimeFromRaw(resumed), second + MS + kernel::STALL_THRESHOLD_NS);
    kernel::ClockTickAt(resumed);
    const uint64_t after = kernel::HostTimeFromRaw(resumed + MS);
    // The tick at raw 11'001 ms drops the rest of the stop for good: raw 11'002 ms now reads as
    // 1'001 ms plus the threshold plus 1 ms.
    EXPECT_EQ(after, second + MS + kernel::STALL_THRESHOLD_NS + MS);
    kernel::ClockTickAt(resumed + MS);
    // Ordinary late ticks are not stalls.
    kernel::ClockTickAt(resumed + 150 * MS);
    // The gap from 11'002 to 11'151 ms is 149 ms and counts in full, so the threshold must not be
    // shorter than that.
    EXPECT_EQ(kernel::HostTimeFromRaw(resumed + 150 * MS), after + 149 * MS);
    // Never backwards, whatever the raw reading.
    EXPECT_EQ(kernel::HostTimeFromRaw(second), after + 149 * MS);
}

TEST(ClockTest, TheClockThreadAdvancesTheTickCount) {
    GuestCall guest;
    const uint32_t tick_count =
        kernel::FindExport(kernel::ExportOrdinal("KeTickCount"))->data_address;
    // Static, so the hook reaches it without a capture and it stays valid while the hook remains
    // set after the test.
    static std::atomic<int> ticks{0};
    kernel::SetClockTickHook([] { ticks.fetch_add(1); });
    kernel::StartClock();
    kernel::StartClock(); // once
    const uint32_t first = guest.read32(tick_count);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for 20 ms of guest time and five hook calls; the deadline turns a clock that stands
    // still into a failed expectation instead of a hang.
    while ((guest.read32(tick_count) < first + 20 || ticks.load() < 5) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kernel::StopClock();
    EXPECT_GE(guest.read32(tick_count), first + 20);
    EXPECT_GE(ticks.load(), 5);
    const uint64_t a = kernel::HostTimeNs();
    const uint64_t b = kernel::HostTimeNs();
    EXPECT_LE(a, b);
}

} // namespace
