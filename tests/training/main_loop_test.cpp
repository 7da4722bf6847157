#include <gtest/gtest.h>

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

} // namespace
