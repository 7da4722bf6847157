// Lines logged by static start-up code, before any log file is open: a program of its own, so
// that nothing else opened a log first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/shell/log.h"
#include "tests/shell/temp_folder.h"

namespace {

constexpr int OVERFLOW_LINES = 1000; // 1000 lines of 100 characters: more than is kept

const bool LOGGED_AT_START = [] {
    logMessage(4, "jukebox: map %s", "/music/map.txt");
    logMessage(1, "a trace line is never written");
    logMessage(3, "autopilot: unknown mode %s", "Chess");
    for (int i = 0; i < OVERFLOW_LINES; ++i) {
        logMessage(4, "filler %04d %s", i, std::string(80, 'f').c_str());
    }
    return true;
}();

TEST(EarlyLog, LinesFromBeforeTheLogOpensComeFirstInOrderWithTheirLevels) {
    ASSERT_TRUE(LOGGED_AT_START);
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path / "logs", "game", false));
    logMessage(4, "shell: after the open");
    // The launcher's redirect opens a second log: it begins with the same lines.
    ASSERT_TRUE(openLog(folder.path / "session", "game", false));
    logMessage(4, "shell: after the redirect");
    for (const char* log : {"logs/game.log", "session/game.log"}) {
        SCOPED_TRACE(log);
        const std::vector<std::string> lines = readLines(folder.path / log);
        ASSERT_GT(lines.size(), 4u);
        EXPECT_EQ(lines[0].substr(12), "jukebox: map /music/map.txt");
        EXPECT_EQ(lines[1].substr(12), "error: autopilot: unknown mode Chess");
        EXPECT_EQ(lines[2].substr(12, 11), "filler 0000");
        // The kept lines end at a whole line, and the rest are counted.
        const std::string& lost = lines[lines.size() - 2];
        EXPECT_EQ(lost.substr(12, 11), "error: log:") << lost;
        EXPECT_NE(lost.find(" more lines from before the log opened are lost"), std::string::npos);
        EXPECT_EQ(lines[lines.size() - 3].substr(12, 7), "filler ");
        EXPECT_EQ(
            lines.back().substr(12),
            std::string(log[0] == 'l' ? "shell: after the open" : "shell: after the redirect"));
    }
}

} // namespace
