// The command rules of the launcher link: taking, splitting, character words, rounds, the log
// path and the character fields of a result.

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/netplay/link/command.h"
#include "runtime/netplay/link/link.h"

namespace {

using namespace launcher_link;

// Trimming works back from the end over spaces, CR and LF, and stops at the first other character.
// A tab is such a character, so it survives here together with the space before it.
TEST(LinkCommand, TextStopsAtNulAndLosesOnlyTrailingBlanksAndLineEnds) {
    const char bytes[] = "start mode=versus \t\r\n \r\n";
    EXPECT_EQ(CommandText(bytes, sizeof bytes - 1), "start mode=versus \t");
    const char with_nul[] = "park\0 quit";
    EXPECT_EQ(CommandText(with_nul, sizeof with_nul - 1), "park");
    // Text is capped at 2047 characters, and the rest of a longer command is dropped.
    const std::string long_text(3000, 'x');
    EXPECT_EQ(CommandText(long_text.data(), long_text.size()).size(), 2047u);
    EXPECT_EQ(CommandText("", 0), "");
}

TEST(LinkCommand, WordsGiveVerbAndKeysWithTheLaterValueCounting) {
    // Tabs and newlines separate words just as spaces do. A repeated key keeps its last value, so
    // p1 ends as 2.
    const Command command = ParseCommand("start\tmode=versus lone =empty key= p1=1 \n p1=2 a=b=c");
    EXPECT_EQ(command.verb, "start");
    EXPECT_EQ(GetKey(command, "mode", "quorl"), "versus");
    EXPECT_EQ(GetKey(command, "p1", ""), "2");
    // The word "=empty" is stored under the empty key, so looking up "" finds it.
    EXPECT_EQ(GetKey(command, "", "x"), "empty");
    EXPECT_EQ(GetKey(command, "key", "default"), ""); // present and empty: not the default
    // Only the first '=' splits a word; later ones belong to the value.
    EXPECT_EQ(GetKey(command, "a", ""), "b=c");
    EXPECT_EQ(GetKey(command, "lone", "none"), "none");
    EXPECT_EQ(GetKey(command, "missing", "fallback"), "fallback");
    EXPECT_EQ(ParseCommand("").verb, "");
    EXPECT_EQ(ParseCommand(" \n ").verb, "");
}

TEST(LinkCommand, CharacterWordsCutAtTheirDot) {
    struct Case {
        const char* value;
        const char* word;
        int64_t extra;
    };
    // A cut needs digits on both sides of a single dot, and an extra that fits 32 unsigned bits;
    // otherwise the value stays whole with extra -1. The extra is 64 bits wide so that 4294967295
    // and the -1 marker both fit. A lone "-" gives an empty word.
    const Case cases[] = {
        {"12.3", "12", 3},
        {"7", "7", -1},
        {"Ab.3", "Ab.3", -1},
        {".3", ".3", -1},
        {"12.", "12.", -1},
        {"-", "", -1},
        {"", "", -1},
        {"1.4294967295", "1", 4294967295},
        {"1.4294967296", "1.4294967296", -1},
        {"1.2.3", "1.2.3", -1},
        {"1.99999999999999999999", "1.99999999999999999999", -1},
    };
    for (const Case& test : cases) {
        const CharacterWord parsed = ParseCharacterWord(test.value);
        EXPECT_EQ(parsed.word, test.word) << test.value;
        EXPECT_EQ(parsed.extra, test.extra) << test.value;
    }
}

TEST(LinkCommand, RoundsToWinOfABestOf) {
    // The result is half the rounds, rounded down, plus one: 5 gives 3. Leading digits count, so
    // "7x" is 7, while text without a number and negative values give 1.
    const std::pair<const char*, int32_t> cases[] = {{"0", 1},   {"1", 1},  {"2", 2},
                                                     {"3", 2},   {"4", 3},  {"5", 3},
                                                     {"abc", 1}, {"-4", 1}, {"7x", 4}};
    for (const auto& [rounds, wins] : cases) {
        EXPECT_EQ(RoundsToWin(rounds), wins) << rounds;
    }
}

TEST(LinkCommand, LogPathTakesTheSideAndAPathSafeMatchId) {
    EXPECT_EQ(NetLogPath("net-{side}-{match}.log", false, 1, "m7"), "net-1-m7.log");
    // Only the first {side} is replaced.
    EXPECT_EQ(NetLogPath("net-{side}-{side}.log", false, 0, "m7"), "net-0-{side}.log");
    EXPECT_EQ(NetLogPath("net-{side}.log", true, 1, "m7"), "net-w.log");
    EXPECT_EQ(NetLogPath("logs/{match}.log", false, 0, "../../etc/x"), "logs/.._.._etc_x.log");
    // An id of just ".." would name the parent folder, so its dots are replaced too, unlike those
    // inside a longer id.
    EXPECT_EQ(NetLogPath("logs/{match}.log", false, 0, ".."), "logs/__.log");
    EXPECT_EQ(NetLogPath("logs/{match}.log", false, 0, "a b\xe9-1.2_3"), "logs/a_b_-1.2_3.log");
    EXPECT_EQ(NetLogPath("{side", false, 0, "m"), "{side");
}

TEST(LinkResult, CharacterFieldsShowTheExtraOnlyWhenGiven) {
    EXPECT_EQ(FormatCharacter(3, -1), "3");
    EXPECT_EQ(FormatCharacter(5, 2), "5.2");
    EXPECT_EQ(FormatCharacter(0, 4294967295), "0.4294967295");
}

TEST(LinkState, OffUnlessNetIsExactlyOneAndBothPathsAreSet) {
    struct Case {
        const char* net;
        bool status;
    };
    // Each case breaks one condition: the first three have both paths but not exactly "1", the
    // last lacks the status path.
    const Case cases[] = {{"1 ", true}, {"11", true}, {nullptr, true}, {"1", false}};
    setenv("BRUX_CMD", "/nonexistent/cmd.txt", 1);
    for (const Case& test : cases) {
        test.net ? setenv("BRUX_NET", test.net, 1) : unsetenv("BRUX_NET");
        test.status ? setenv("BRUX_STATUS", "/nonexistent/status.txt", 1) : unsetenv("BRUX_STATUS");
        EXPECT_FALSE(Start()) << (test.net ? test.net : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit these
    // values.
    unsetenv("BRUX_NET");
    unsetenv("BRUX_CMD");
    unsetenv("BRUX_STATUS");
    EXPECT_FALSE(IsActive());
    EXPECT_FALSE(PadsBlocked());
}

} // namespace
