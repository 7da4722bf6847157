// The link's timed rules on a manual host clock: the hang watchdog's line after ten seconds
// without a frame, and the deferred park's thirty-second limit.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/clock/clock.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace launcher_link;
constexpr uint64_t SECOND = 1'000'000'000;

// Every logged text while it lives; the log and a thread dump go to a temporary folder.
struct Lines {
    FilesTempFolder folder;
    std::mutex lock;
    std::vector<std::string> texts;
    Lines() {
        openLog(folder.path, "game", false);
        diag::SetReportFolder(folder.path);
        setLogSink([this](int, std::string_view text) {
            std::lock_guard guard(lock);
            texts.emplace_back(text);
        });
    }
    ~Lines() { setLogSink(nullptr); }
    size_t count(const std::string& part) {
        std::lock_guard guard(lock);
        size_t found = 0;
        for (const std::string& text : texts) {
            found += text.find(part) != std::string::npos;
        }
        return found;
    }
};

// Far from zero, as the steady clock is: the watchdog's first check then sees a long gap.
struct ManualClock {
    ManualClock() { host::clock::InstallManualClock(1000 * SECOND); }
    ~ManualClock() { host::clock::RemoveManualClock(); }
};

// An online match the link tracks, as a start command leaves it.
void inOnlineMatch(const char* id) {
    LinkState& link = state();
    link.in_match = true;
    link.online = true;
    link.match_begun = true;
    link.match_id = id;
}

TEST(LinkTimers, TheWatchdogNamesAMatchWithoutAFrameForTenSecondsOnce) {
    ManualClock clock;
    Lines lines;
    inOnlineMatch("m7");
    const std::string stalled = "link: no frame for 10 s in match m7 (frame ";
    Watchdog();
    for (int second = 1; second <= 9; ++second) {
        host::clock::Advance(SECOND);
        Watchdog();
    }
    EXPECT_EQ(lines.count(stalled), 0u) << "nine seconds are no hang";
    host::clock::Advance(SECOND);
    Watchdog();
    EXPECT_EQ(lines.count(stalled), 1u);
    EXPECT_EQ(lines.count("hang: the game stands still; threads dumped to "), 1u);
    for (int second = 0; second < 20; ++second) {
        host::clock::Advance(SECOND);
        Watchdog();
    }
    EXPECT_EQ(lines.count("link: no frame for "), 1u) << "reported once per stall";
    // A gap of more than a second between two checks (the link thread itself held up) starts
    // the count again.
    state().in_match = false;
    Watchdog();
    inOnlineMatch("m8");
    Watchdog();
    host::clock::Advance(11 * SECOND);
    Watchdog();
    EXPECT_EQ(lines.count("in match m8"), 0u);
    state().in_match = false;
    Watchdog();
}

TEST(LinkTimers, ADeferredParkWaitsForTheMatchsEndAtMostThirtySeconds) {
    ManualClock clock;
    Lines lines;
    inOnlineMatch("m9");
    LinkState& link = state();
    link.end_reported = true;
    // The match still plays on the game's side after its end was reported.
    netplay::g_state.store(netplay::STATE_ROLLBACK);
    {
        std::lock_guard guard(link.lock);
        Obey(ParseCommand("park"));
    }
    ASSERT_TRUE(link.park_pending);
    const auto pass = [&] {
        std::lock_guard guard(link.lock);
        StatusPass();
    };
    host::clock::Advance(29 * SECOND);
    pass();
    EXPECT_TRUE(link.park_pending) << "the end is still playing";
    host::clock::Advance(SECOND + 1);
    pass();
    EXPECT_FALSE(link.park_pending);
    EXPECT_FALSE(link.in_match);
    EXPECT_EQ(lines.count("link: the match's end has played"), 1u);
    netplay::g_state.store(netplay::STATE_OFF);
}

} // namespace
