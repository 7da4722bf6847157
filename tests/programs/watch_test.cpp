// Write watchpoints in TQT on the test title's memory: the refusals of bad values, written at the
// top of the log since they are read before it opens, and a hit logged with its writer, by debug
// registers where the machine gives them and by page protection with perf events refused; and
// which of the games' runtimes read the variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/install.h"

namespace {

using programs::binFolder;
using programs::count;
using programs::Install;

// The alive flag of the title's mode B task, which its release function clears.
constexpr const char* RELEASED_FLAG = "0x00035184";

std::vector<std::string> logLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

TEST(Watch, TQTRefusesBadValuesByNameAndLogsTheWriteWithItsGuestFunction) {
    for (const bool perf_refused : {false, true}) {
        SCOPED_TRACE(perf_refused ? "perf events refused" : "what the machine gives");
        Install install("TQT");
        if (perf_refused) {
            install.wrapper = (binFolder() / "no_debug_registers").string();
        }
        const std::string env = std::string("TQT_WATCH='zz, ") + RELEASED_FLAG +
                                ", 0x35186:2, 0x100000000' TQT_WATCH_MAX=lots";
        ASSERT_EQ(install.run("--autostart", env), 0) << install.log();
        const std::string log = install.log();
        const std::vector<std::string> lines = logLines(log);
        // Read before the log opened: the first lines, in order, as errors.
        const char* const refused[] = {
            "error: watch: TQT_WATCH \"zz\" is refused: not an address",
            "error: watch: TQT_WATCH \"0x35186:2\" is refused: it overlaps a watchpoint given "
            "before it",
            "error: watch: TQT_WATCH \"0x100000000\" is refused: it lies outside guest memory",
            "error: watch: TQT_WATCH_MAX \"lots\" is refused: not a number of at least 1",
        };
        ASSERT_GT(lines.size(), std::size(refused));
        for (size_t i = 0; i < std::size(refused); ++i) {
            EXPECT_EQ(lines[i].substr(12, std::string(refused[i]).size()), refused[i]) << log;
        }
        if (perf_refused) {
            EXPECT_NE(log.find("watch: the kernel gives no debug registers (Permission denied); "
                               "watching by page protection"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(count(log, "watch: 00035184 (4 bytes): writes by the game's main thread, "), 1u)
            << log;
        // The release function of the title's task code clears the flag on the main thread.
        EXPECT_NE(log.find("] watch: frame 0, thread \"main\" t"), std::string::npos) << log;
        EXPECT_EQ(count(log, ": 00035184 (4 bytes) 00000001 -> 00000000 by guest 00013030 "
                             "(TQT.so!sub_00013030+"),
                  1u)
            << log;
        EXPECT_NE(log.find("dbg: title: done"), std::string::npos) << log;
        EXPECT_TRUE(install.processesLeft().empty());
    }
}

TEST(Watch, TQTEndsAWatchpointAfterTheHitsOfItsCap) {
    Install install("TQT");
    ASSERT_EQ(
        install.run("--autostart", std::string("TQT_WATCH=") + RELEASED_FLAG + " TQT_WATCH_MAX=1"),
        0)
        << install.log();
    const std::string log = install.log();
    EXPECT_EQ(count(log, ": 00035184 (4 bytes) "), 1u) << log;
    EXPECT_EQ(count(log, "] watch: 00035184: TQT_WATCH_MAX (1) hits logged, the watchpoint ends\n"),
              1u)
        << log;
    EXPECT_NE(log.find("dbg: title: done"), std::string::npos) << log;
}

TEST(Watch, OnlyEditionAReadsTheWatchVariablesOfTheGames) {
    for (const auto& [name, reads] :
         {std::pair{"TQB", true}, std::pair{"TQKO", false}, std::pair{"TQN", false}}) {
        Install install(name, false);
        const std::string tag = name;
        EXPECT_EQ(install.run("--autostart", tag + "_WATCH=zz " + tag + "_WATCH_MAX=lots"), 1)
            << name;
        const std::string log = install.log();
        EXPECT_EQ(count(log, "] error: watch: " + tag + "_WATCH \"zz\" is refused: "),
                  reads ? 1u : 0u)
            << name << "\n"
            << log;
        EXPECT_EQ(count(log, "watch: "), reads ? 2u : 0u) << name << "\n" << log;
    }
}

} // namespace
