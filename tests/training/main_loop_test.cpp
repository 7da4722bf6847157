#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/title/tqt_install.h"

namespace {

TEST(MainLoop, TheTitlesLoopRunsThroughTheTestEditionsHooks) {
    TqtInstall install;
    ASSERT_EQ(install.run("TQT_TITLE_MATCH=120"), 0) << install.log();
    const std::string log = install.log();
    // The test edition's frame-start callback marks every 60th frame: the setup frame, 120 of
    // the fight and 120 after it make 241.
    for (const char* frame : {"60", "120", "180", "240"}) {
        EXPECT_NE(log.find(std::string("] title: frame ") + frame + "\n"), std::string::npos)
            << frame << log;
    }
    EXPECT_EQ(log.find("] title: frame 300\n"), std::string::npos) << log;
    EXPECT_NE(log.find("dbg: title: main loop ok"), std::string::npos) << log;
    EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
    EXPECT_EQ(log.find("netplay:"), std::string::npos) << log; // no session without the variables
}

// Started for a single player without the launcher link, the title plays one fight after another
// until it is closed, instead of its self-test.
TEST(MainLoop, ASinglePlayerStartPlaysFightsUntilClosed) {
    for (const char* start : {"BRUX_VERSUS=1", "BRUX_TRAINING=1"}) {
        SCOPED_TRACE(start);
        TqtInstall install;
        const pid_t pid = install.spawn(start);
        ASSERT_NE(pid, 0);
        // A fight lasts 600 frames and 60 menu frames come before each: frame 780 is in the
        // second fight.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool second_fight = false;
        int status = 0;
        bool ended = false;
        while (!second_fight && !ended && std::chrono::steady_clock::now() < give_up) {
            second_fight = install.log().find("] title: frame 780\n") != std::string::npos;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        const std::string log = install.log();
        EXPECT_TRUE(second_fight) << log;
        EXPECT_FALSE(ended) << log;
        EXPECT_EQ(log.find("title: sections ok"), std::string::npos) << log;
        EXPECT_EQ(log.find("title: done"), std::string::npos) << log;
    }
}

} // namespace
