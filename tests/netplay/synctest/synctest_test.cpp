/*
 * Runs the test title as a separate process for a 90-frame match with its sync test on, then
 * judges the run by its exit status and the text of its log. Each test adds switches that make the
 * title write memory in some special way, and expects either no mismatch on replay or exactly the
 * mismatches that those writes cause. The fixture skips them all when the kernel has no write
 * watch, unless mprotect is forced by the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/write_watch/write_watch.h"
#include "tests/fixtures/title/tqt_install.h"

namespace {

// ctest runs these tests twice: on the kernel's write watch, the default, and on mprotect.
bool ForcedMprotect() {
    const char* value = std::getenv("BRUX_ROLLBACK_TRACKING");
    return value != nullptr && std::string(value) == "mprotect";
}

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!ForcedMprotect() && !host::write_watch::Available(&why)) {
            GTEST_SKIP() << "no write watch on this kernel: " << why;
        }
    }
};

// Switches added to this start with a space. The 90 frames appear again in the expected "done
// after 90 frames" texts, so the two must change together.
constexpr const char* MATCH = "TQT_TITLE_MATCH=90 TQT_TITLE_INPUT_SEED=7 TQT_SYNCTEST=1";

// Gives the rest of the first line that holds the text, without its newline. A missing text gives
// an empty string, so a later search in it fails the test instead of throwing.
std::string Line(const std::string& log, const std::string& start) {
    const size_t at = log.find(start);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

TEST_F(SyncTest, AWholeMatchOfTheTitleReplaysWithoutMismatches) {
    struct Case {
        const char* name;
        std::string env;
        std::string done;
    };
    const Case cases[] = {
        {"the whole match", MATCH, "synctest: done after 90 frames: 0 mismatches;"},
        {"one frame", std::string(MATCH) + " TQT_SYNCTEST_FRAMES=1",
         "synctest: done after 1 frames: 0 mismatches;"},
        {"a game writing 256 pages a frame", std::string(MATCH) + " TQT_TITLE_DIRTY_PAGES=256",
         "synctest: done after 90 frames: 0 mismatches;"},
    };
    for (const Case& c : cases) {
        TqtInstall install;
        EXPECT_EQ(install.run(c.env), 0) << c.name;
        const std::string log = install.log();
        EXPECT_NE(log.find(c.done), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(Count(log, "differs on replay"), 0u) << log;
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
        // The title runs no second thread of its own: the watch tracks the whole match.
        EXPECT_EQ(log.find("rollback: page tracking by userfaultfd") != std::string::npos,
                  !ForcedMprotect())
            << log;
        // Expected in both ctest runs: forced mprotect must not log this line either.
        EXPECT_EQ(log.find("rollback: page tracking by mprotect"), std::string::npos) << log;
    }
}

TEST_F(SyncTest, TheNondeterminismSwitchNamesTheWrittenPage) {
    TqtInstall install;
    // Mismatches do not change the exit status, so only the log can tell them.
    EXPECT_EQ(install.run(std::string(MATCH) + " TQT_TITLE_NONDETERMINISM=1"), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("synctest: frame "), std::string::npos) << log;
    EXPECT_NE(log.find("differs on replay: 1 pages"), std::string::npos) << log;
    EXPECT_NE(log.find(": page 00033000 differs: 1 dwords, first at 00033000"), std::string::npos)
        << log;
    const std::string done = Line(log, "synctest: done after 90 frames: ");
    // The total counts each of the 90 frames, although far fewer get a line of their own.
    EXPECT_NE(done.find(": 90 mismatches;"), std::string::npos) << done;
    // Lines stop after 20 frames, details after 8.
    EXPECT_EQ(Count(log, "differs on replay"), 20u);
    EXPECT_EQ(Count(log, ": page 00033000 differs"), 8u);
}

TEST_F(SyncTest, TheForeignWritersPagesKeepTheirValuesAcrossRestores) {
    TqtInstall install;
    EXPECT_EQ(install.run(std::string(MATCH) + " TQT_TITLE_FOREIGN_WRITER=1"), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("synctest: done after 90 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_NE(log.find("dbg: title: foreign writer ok"), std::string::npos) << log;
    // The number is cut out from between the ", " before it and " foreign pages,". In ", 12
    // foreign pages," with the comma at 0, end is 4, so two characters are taken from 2 on.
    const std::string done = Line(log, "synctest: done after 90 frames: ");
    const size_t end = done.find(" foreign pages,");
    ASSERT_NE(end, std::string::npos) << done;
    const size_t start = done.rfind(", ", end);
    ASSERT_NE(start, std::string::npos) << done;
    EXPECT_GE(std::stoi(done.substr(start + 2, end - start - 2)), 2) << done;
}

TEST_F(SyncTest, TheSystemRangeRollsBackTheMainThreadsWritesAndKeepsTheOtherThreads) {
    // The main thread writes a system block allocated during the match and a page of a second
    // guest thread's stack, while that thread writes its own stack.
    TqtInstall install;
    EXPECT_EQ(install.run(std::string(MATCH) + " TQT_TITLE_SYSTEM_WRITER=1"), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("synctest: done after 90 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "differs on replay"), 0u) << log;
    EXPECT_NE(log.find("dbg: title: system writer ok"), std::string::npos) << log;
}

} // namespace
