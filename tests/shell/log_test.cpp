/*
 * Checks the log file's format, levels, length limit and opening modes, and that lines from
 * several threads do not mix. Each test opens a log in its own temporary folder, writes through
 * logMessage or the macros, then reads the file back. The open log and the sink belong to the
 * process, so each test opens its own log before it writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/shell/log.h"
#include "tests/shell/log_capture.h"
#include "tests/shell/temp_folder.h"

namespace {

// "[%9.3f] ": the stamp that opens every line. Checked by hand: GCC 12 misreads std::regex's
// internals as uninitialised under the sanitizers.
bool HasStamp(const std::string& line) {
    // The stamp is 12 characters: a bracket, nine for the number, then "] ". The length is tested
    // first so that the fixed positions exist.
    if (line.size() < 12 || line[0] != '[' || line[6] != '.' || line.compare(10, 2, "] ") != 0) {
        return false;
    }
    for (size_t i = 1; i < 10; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // Positions 1 to 4 may be padding, as in "[    0.123] ", but position 5 must be a digit,
        // since the format writes at least one before the point.
        if (i != 6 && !digit && !(i < 5 && line[i] == ' ')) {
            return false;
        }
    }
    return true;
}

TEST(Log, LinesHaveTheFormatAndOnlyErrorAndInfoAreWritten) {
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path / "logs", "game", false));
    logMessage(1, "trace %d", 1);
    logMessage(2, "warning %d", 2);
    logMessage(3, "boot: error %d", 3);
    logMessage(4, "boot: info %s", "four");
    const auto lines = readLines(folder.path / "logs" / "game.log");
    // Levels 1 and 2 are left out of the file. Level 3 gets the prefix "error: " and level 4 has
    // none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasStamp(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(12), "error: boot: error 3");
    EXPECT_EQ(lines[1].substr(12), "boot: info four");
    EXPECT_EQ(logPath(), folder.path / "logs" / "game.log");
}

TEST(Log, TheSinkSeesEveryLevelWhileTheFileKeepsItsTwo) {
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path / "logs", "sink", false));
    std::vector<std::pair<int, std::string>> seen;
    {
        LogCapture capture;
        logMessage(1, "trace %d", 1);
        logMessage(2, "warning %d", 2);
        logMessage(3, "boot: error %d", 3);
        logMessageUrgent(3, "crash: urgent %s", "five");
        logMessage(4, "boot: info %s", "four");
        // Joined at once, so this line has a fixed place at the end of the list.
        std::thread([] { logMessage(1, "from %s", "another thread"); }).join();
        seen = capture.lines();
    }
    // The capture is gone by now, so this call must not reach it.
    logMessage(1, "after the capture");
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "trace 1"},
                                                              {2, "warning 2"},
                                                              {3, "boot: error 3"},
                                                              {3, "crash: urgent five"},
                                                              {4, "boot: info four"},
                                                              {1, "from another thread"}}));
    const auto lines = readLines(folder.path / "logs" / "sink.log");
    // Three lines: the error, the urgent error and the information line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(12), "error: boot: error 3");
    EXPECT_EQ(lines[2].substr(12), "boot: info four");
}

TEST(Log, MessagesAreCutAt4095Characters) {
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path, "cut", false));
    logMessage(4, "%s", std::string(5000, 'x').c_str());
    const auto lines = readLines(folder.path / "cut.log");
    ASSERT_EQ(lines.size(), 1u);
    // The limit covers the message alone; the 12 characters of the stamp come on top.
    EXPECT_EQ(lines[0].size(), 12 + LOG_MAX_TEXT_CHARS);
}

TEST(Log, OpenAppendsOrEmpties) {
    TempFolder folder;
    writeText(folder.path / "game.log", "old line\n");
    ASSERT_TRUE(openLog(folder.path, "game", true));
    logMessage(4, "appended");
    EXPECT_EQ(readLines(folder.path / "game.log").size(), 2u);
    // Opening the same name without appending drops both lines written so far.
    ASSERT_TRUE(openLog(folder.path, "game", false));
    logMessage(4, "fresh");
    const auto lines = readLines(folder.path / "game.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(12), "fresh");
}

TEST(Log, FirstFewWritesEachCallSiteItsOwnNumberOfTimes) {
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path, "few", false));
    for (int i = 0; i < 10; ++i) {
        LOG_FIRST_FEW(3, 4, "first site %d", i);
        LOG_FIRST_FEW(1, 3, "second site %d", i);
    }
    const auto lines = readLines(folder.path / "few.log");
    // Each call site keeps its own count: ten rounds give 3 lines from the first and 1 from the
    // second. The second site's line falls after "first site 0", so "first site 2" is at index 3.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(12), "first site 0");
    EXPECT_EQ(lines[1].substr(12), "error: second site 0");
    EXPECT_EQ(lines[3].substr(12), "first site 2");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path, "threads", false));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread fills its lines with its own letter, so a piece of another thread's
                // line would show.
                logMessage(4, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = readLines(folder.path / "threads.log");
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) {
        int thread = -1;
        int number = -1;
        int text_at = 0;
        ASSERT_TRUE(HasStamp(line)) << line;
        // %n stores how many characters were read and does not add to the result, so 2 is a full
        // match. The blank before it skips the space, which leaves text_at on the first letter.
        ASSERT_EQ(
            std::sscanf(line.c_str() + 12, "thread %d line %d %n", &thread, &number, &text_at), 2)
            << line;
        ASSERT_TRUE(thread >= 0 && thread < 8) << line;
        // text_at counts from the end of the stamp, so 12 is added again. The thread number was
        // checked first because the expected letter is worked out from it.
        ASSERT_EQ(line.substr(12 + static_cast<size_t>(text_at)),
                  std::string(100, static_cast<char>('a' + thread)))
            << line;
    }
}

} // namespace
