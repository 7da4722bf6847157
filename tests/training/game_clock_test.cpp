/*
 * Tests a clock that derives time from the game's frame number at 60 frames a second, so that a
 * frame run again reads the same times. Start ties a frame to a base time and installs the clock
 * as the kernel's time source, Resync moves it to a frame, and Stop gives the kernel its own time
 * back. Each further read within a frame adds a microsecond, but stops short of the next frame's
 * time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/training/game_clock.h"

namespace {

constexpr uint64_t SECOND = 1'000'000'000;
constexpr uint64_t BASE = 7 * SECOND;

struct GameClock : ::testing::Test {
    // A clock left running would still serve this thread in the next test.
    void TearDown() override { gclock::Stop(); }
};

TEST_F(GameClock, ResyncAndStopBeforeStartDoNothing) {
    gclock::Resync(500);
    gclock::Stop();
    EXPECT_FALSE(gclock::Active());
    EXPECT_EQ(kernel::CurrentTimeSource(), nullptr);
}

TEST_F(GameClock, FramesGiveTheirTimesAgainAfterAResyncAndOtherThreadsKeepRealTime) {
    gclock::Start(0, BASE);
    EXPECT_EQ(kernel::CurrentTimeSource(), &gclock::Now);
    gclock::Resync(60);
    // Through the kernel, as the guest reads it.
    EXPECT_EQ(kernel::GuestTimeNs(), BASE + SECOND);
    EXPECT_EQ(kernel::GuestTimeNs(), BASE + SECOND + 1000);
    uint64_t there = 0;
    std::thread([&] { there = kernel::GuestTimeNs(); }).join();
    EXPECT_LT(there, BASE); // the process's own time: well below the base in a fresh test
    gclock::Resync(30);
    EXPECT_EQ(kernel::GuestTimeNs(), BASE + SECOND / 2);
    gclock::Resync(60);
    EXPECT_EQ(kernel::GuestTimeNs(), BASE + SECOND);
    EXPECT_EQ(kernel::GuestTimeNs(), BASE + SECOND + 1000);
    gclock::Stop();
    EXPECT_EQ(kernel::CurrentTimeSource(), nullptr);
    EXPECT_LT(kernel::GuestTimeNs(), BASE);
}

TEST_F(GameClock, ReadsOfOneFrameNeverReachTheNextFrame) {
    gclock::Start(0, BASE);
    gclock::Resync(1);
    const uint64_t first = BASE + SECOND / 60;
    const uint64_t next_frame = BASE + 2 * SECOND / 60;
    uint64_t last = 0;
    // The 16,666th read stands 16,665,000 ns into a frame of 16,666,667 ns. One more step still
    // fits; after that the steps would pass the next frame and are held 1 ns before it.
    for (int read = 0; read < 16'666; ++read) {
        last = gclock::Now();
    }
    EXPECT_EQ(last, first + 16'665 * 1000); // below the cap: unchanged
    for (int read = 0; read < 10; ++read) {
        last = gclock::Now();
    }
    EXPECT_EQ(last, next_frame - 1);
    gclock::Resync(2);
    EXPECT_EQ(gclock::Now(), next_frame); // time never went back
}

TEST_F(GameClock, TheTickCountFollowsResync) {
    kernel::InitExports();
    const uint32_t tick_count =
        kernel::FindExport(kernel::ExportOrdinal("KeTickCount"))->data_address;
    ASSERT_NE(tick_count, 0u);
    gclock::Start(0, BASE);
    gclock::Resync(600); // 10 s in
    // In milliseconds: 7 s of base and 600 / 60 = 10 s of frames.
    EXPECT_EQ(guest::ReadOr<uint32_t>(tick_count), 17'000u);
    gclock::Resync(630);
    EXPECT_EQ(guest::ReadOr<uint32_t>(tick_count), 17'500u);
    // The export's read took no query from the frame.
    EXPECT_EQ(gclock::Now(), BASE + 10 * SECOND + SECOND / 2);
    // Starting again re-bases.
    gclock::Start(100, 2 * BASE);
    EXPECT_EQ(gclock::Now(), 2 * BASE);
}

} // namespace
