// The monitor's command rules that need no running game.

#include <gtest/gtest.h>

#include "runtime/netplay/monitor/monitor.h"

namespace {

using namespace monitor;

TEST(MonitorCommands, NumbersHexAndTheHttpRule) {
    // The prefix chooses the base: 0x10 is hexadecimal 16, and 010 is octal 8. Reading stops at
    // the first character that is no digit, so 12ab gives 12, and a word without leading digits
    // gives 0.
    const std::pair<const char*, uint32_t> numbers[] = {{"0x10", 16},
                                                        {"010", 8},
                                                        {"10", 10},
                                                        {"12ab", 12},
                                                        {"abc", 0},
                                                        {"", 0},
                                                        {"0xFFFFFFFF", 0xFFFFFFFF}};
    for (const auto& [word, value] : numbers) {
        EXPECT_EQ(ParseNumber(word), value) << word;
    }
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(HexBytes(bytes, 4), "000fa5ff");
    EXPECT_EQ(HexBytes(bytes, 0), "");
    // Both parts are needed: a method in capitals at the start and the HTTP version later in the
    // line. "GET /" lacks the second and "r 0x10000 HTTP/" the first.
    EXPECT_TRUE(LooksLikeHttp("GET / HTTP/1.1"));
    EXPECT_TRUE(LooksLikeHttp("POST /step HTTP/1.0"));
    EXPECT_FALSE(LooksLikeHttp("get / HTTP/1.1"));
    EXPECT_FALSE(LooksLikeHttp("GET /"));
    EXPECT_FALSE(LooksLikeHttp("r 0x10000 HTTP/"));
}

TEST(MonitorCommands, EmptyFirstThenTheGuestMustBeUp) {
    bool close = false;
    EXPECT_EQ(Answer("", close), "error empty");
    EXPECT_EQ(Answer(" \t ", close), "error empty");
    // No guest memory in this process.
    EXPECT_EQ(Answer("quit", close), "error the guest is not up yet");
    EXPECT_FALSE(close);
}

TEST(MonitorCommands, DumpPathsStayUnderTheLogsFolder) {
    // A path that climbs out directly, an absolute one, one that climbs out through a folder, the
    // bare parent and an empty one all get the same refusal, with the path repeated as it was
    // given.
    for (const char* path : {"../x.dmp", "/tmp/x.dmp", "a/../../x", "..", ""}) {
        EXPECT_EQ(DumpMemory(path, 0, 0), std::string("error cannot open ") + path);
    }
}

} // namespace
