// Two TQT processes play the test title's match with rollback over a bad loopback network: the
// frames both games finally ran agree, the statistics show the rollbacks, a poke on one side
// gives both games the same desync detail, and a game that cannot arm plays lockstep.

#include <gtest/gtest.h>

#include <regex>

#include "tests/fixtures/title/title_layout.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace two_games;

// Paced as a drawn frame would be, so the games run at 60 frames a second when they can.
const std::string BAD_NETWORK =
    "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1";

// The numbers of the statistics lines ("frame N: R rollbacks, F frames run again ...").
std::vector<std::pair<uint32_t, uint32_t>> rollbacksByFrame(const std::string& log) {
    std::vector<std::pair<uint32_t, uint32_t>> found;
    static const std::regex line("netplay: frame ([0-9]+): ([0-9]+) rollbacks, ");
    for (std::sregex_iterator at(log.begin(), log.end(), line), end; at != end; ++at) {
        found.emplace_back(std::stoul((*at)[1]), std::stoul((*at)[2]));
    }
    return found;
}

TEST(NetplayRollback, TwoGamesPlayALongMatchOverABadNetworkAndAgreeOnEveryFrame) {
    Side zero, one;
    const std::string extra = BAD_NETWORK + " TQT_TITLE_MATCH=3600 TQT_NET_DATA=1";
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(400s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("netplay: match 1 in sync with rollback, 1 frame of delay"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: leaving the match in sync at frame "), std::string::npos);
        EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: main loop ok"), std::string::npos) << log;
        const auto statistics = rollbacksByFrame(log);
        ASSERT_GE(statistics.size(), 5u) << log;
        EXPECT_EQ(statistics[0].first, 600u);
        EXPECT_GT(statistics.back().second, 0u) << log;
    }
    const std::string first = zero.netLog();
    const std::string second = one.netLog();
    EXPECT_GE(expectAgreeingFrames(first, second), 3590u);
    EXPECT_GT(count(first, " again "), 0u);
    EXPECT_NE(first.find("\n# frame 600: "), std::string::npos);
    // NET_DATA: the last data line of each frame is the same in both logs.
    const auto data_zero = dataLines(first);
    const auto data_one = dataLines(second);
    const uint32_t last = std::min(data_zero.rbegin()->first, data_one.rbegin()->first);
    ASSERT_GE(last, 3590u);
    size_t compared = 0;
    for (uint32_t frame = 0; frame < last; ++frame) {
        ASSERT_TRUE(data_zero.count(frame) && data_one.count(frame)) << frame;
        ASSERT_EQ(data_zero.at(frame), data_one.at(frame)) << "frame " << frame;
        ++compared;
    }
    EXPECT_EQ(compared, last);
    EXPECT_NE(data_zero.at(100).find(" from 00034000 blocks "), std::string::npos)
        << data_zero.at(100);
}

TEST(NetplayRollback, ANormalMatchLogsNoDroppedDatagramWithOrWithoutASecret) {
    struct Case {
        const char* what;
        std::string extra;
        size_t unauthenticated_lines;
    };
    const Case cases[] = {
        {"without a secret", "", 1},
        {"with a secret", " TQT_NET_SECRET=" + std::string(40, 'c'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side zero, one;
        const std::string extra = "TQT_TITLE_MATCH=600 TQT_TITLE_PACED=1 TQT_NET_LAG=20" + c.extra;
        Processes processes;
        processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                          one.install.spawn(one.env("rollback", 1, zero.port, extra))};
        ASSERT_TRUE(processes.waitAll(240s)) << zero.install.log() << one.install.log();
        for (const Side* side : {&zero, &one}) {
            const std::string log = side->install.log();
            EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
            // Drop lines show only what no game of the match sent.
            EXPECT_EQ(log.find("netplay: dropped a datagram"), std::string::npos) << log;
            EXPECT_EQ(log.find("netplay: datagrams dropped in match"), std::string::npos) << log;
            EXPECT_EQ(count(log, "the meeting is not authenticated"), c.unauthenticated_lines)
                << log;
        }
        EXPECT_GE(expectAgreeingFrames(zero.netLog(), one.netLog()), 590u);
    }
}

// The title draws inside its keyed-draws function every fight frame, and a second guest thread
// draws from the same generator at its own pace: the common key wrapper and thread-key draw keep
// the main thread's numbers alike on both PCs, and without the wrapper they part.
TEST(NetplayRollback, KeyedDrawsAgreeWhileASecondThreadDrawsAndPartWithoutTheWrapper) {
    struct Case {
        const char* name;
        const char* extra;
        bool desync;
    };
    const Case cases[] = {
        {"wrapped", "", false},
        {"bypassed", " TQT_TITLE_TEST_NO_KEY_WRAPPER=1", true},
    };
    for (const Case& c : cases) {
        Side zero, one;
        const std::string extra = "TQT_NET_LAG=80 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 "
                                  "TQT_TITLE_MATCH=600 TQT_TITLE_DRAWS=1" +
                                  std::string(c.extra);
        Processes processes;
        processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                          one.install.spawn(one.env("rollback", 1, zero.port, extra))};
        ASSERT_TRUE(processes.waitAll(200s)) << zero.install.log() << one.install.log();
        for (const Side* side : {&zero, &one}) {
            const std::string log = side->install.log();
            EXPECT_NE(log.find("netplay: match 1 in sync with rollback"), std::string::npos)
                << c.name << log;
            EXPECT_EQ(log.find("netplay: DESYNC at frame ") != std::string::npos, c.desync)
                << c.name << log;
            EXPECT_NE(log.find(c.desync ? "netplay: leaving the match out of sync at frame "
                                        : "netplay: leaving the match in sync at frame "),
                      std::string::npos)
                << c.name << log;
            if (!c.desync) {
                EXPECT_NE(log.find("dbg: title: random drawer ok"), std::string::npos) << log;
            }
        }
        if (!c.desync) {
            EXPECT_GE(expectAgreeingFrames(zero.netLog(), one.netLog()), 590u) << c.name;
        }
    }
}

TEST(NetplayRollback, APokeOnOneSideGivesBothGamesTheSameDesyncDetail) {
    Side zero, one;
    char poke[64];
    std::snprintf(poke, sizeof poke, "TQT_NET_TEST_POKE=205:%x:5eed",
                  title::FIGHTERS + title::FIGHTER_SPARE);
    // No loss: a lost check message lets the two games find the desync at different check frames,
    // and their reports then cannot meet.
    const std::string extra = "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_TITLE_MATCH=500 "
                              "TQT_NET_NO_INTRO=1";
    Processes processes;
    // Side 1 also writes its memory image and check-block listing at frame 300 and asks for a
    // capture there.
    const std::string dumps = " TQT_NET_MEMDUMP=300 TQT_NET_DUMP=300 TQT_NET_CAPTURE_AT=300";
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra + " " + poke)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra + dumps))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    static const std::regex differs("netplay: differs (at|from) ([0-9]+), block ([0-9]+) "
                                    "\\+([0-9A-F]{4}): ");
    std::vector<std::string> named;
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_EQ(count(log, "netplay: DESYNC at frame "), 1u) << log;
        EXPECT_NE(log.find("netplay: desync detail: the two games' states first differ at the "
                           "top of frame 205 (alike from 181)"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: desync detail: 1 pieces differ at frame 205, 1 of them "
                           "first there"),
                  std::string::npos)
            << log;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, differs)) << log;
        named.push_back(match.str(1) + " " + match.str(2) + " " + match.str(3) + " " +
                        match.str(4));
        // The report's blocks reach the netplay log as rows of words.
        EXPECT_NE(side->netLog().find("# dump 205 block 0 at "), std::string::npos);
    }
    EXPECT_EQ(named[0], "at 205 0 0000");
    EXPECT_EQ(named[0], named[1]);
    // The image holds the title's dump range, one page; the listing every word of the three
    // check blocks, also when a rollback ran frame 300 again.
    const auto image = one.install.folder.path / "net.log.mem";
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(std::filesystem::file_size(image), 4096u);
    const std::string net_log = one.netLog();
    const size_t listed = count(net_log, "\n# dd ");
    EXPECT_GE(listed, 3u * 16);
    EXPECT_EQ(listed % (3 * 16), 0u);
    EXPECT_NE(net_log.find("\n# dd 0 003C 00000000\n"), std::string::npos);
    EXPECT_EQ(count(one.install.log(), "netplay: capture asked at frame 300"), 1u);
    EXPECT_EQ(count(net_log, "# capture asked at frame 300\n"), 1u);
}

TEST(NetplayRollback, WithoutTheExchangeEachGameReportsAtOnceWithItsOwnPieceHashes) {
    Side zero, one;
    char poke[64];
    std::snprintf(poke, sizeof poke, " TQT_NET_TEST_POKE=205:%x:5eed",
                  title::FIGHTERS + title::FIGHTER_SPARE);
    const std::string extra = "TQT_NET_TEST_NO_DETAIL=1 TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1";
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra + poke)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    std::vector<std::string> hashes;
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("netplay: DESYNC at frame 210 (ours "), std::string::npos) << log;
        EXPECT_NE(log.find("netplay: desync detail: the other game told this one nothing of it "
                           "(an older game?)"),
                  std::string::npos)
            << log;
        const std::string group = "netplay: frame 210 block 0 at 00034100, pieces 0-0: ";
        const size_t at = log.find(group);
        ASSERT_NE(at, std::string::npos) << log;
        hashes.push_back(log.substr(at + group.size(), 4));
        EXPECT_NE(side->netLog().find("# dump 210 block 0 at 00034100\n"), std::string::npos);
    }
    // Compared by hand, the poked fighter's piece differs.
    EXPECT_NE(hashes[0], hashes[1]);
}

TEST(NetplayRollback, AGameThatCannotArmPlaysLockstepWithTwoFramesOfDelay) {
    Side zero, one;
    const std::string extra = "TQT_NET_LAG=30 TQT_TITLE_MATCH=600";
    Processes processes;
    processes.pids = {
        zero.install.spawn(zero.env("rollback", 0, one.port, extra + " TQT_RB_TEST_ARM_FAILS=1")),
        one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    const std::string refused = zero.install.log();
    EXPECT_NE(refused.find("rollback: cannot arm at frame 0: refused by the test switch"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("netplay: rollback cannot start, playing in lockstep"),
              std::string::npos);
    EXPECT_NE(refused.find("netplay: match 1 in lockstep, 2 frames of delay"), std::string::npos);
    const std::string armed = one.install.log();
    EXPECT_NE(armed.find("netplay: match 1 in sync with rollback, 1 frame of delay"),
              std::string::npos)
        << armed;
    // Both play the match to its end. They do not stay in sync: besides the guest clocks, a
    // lockstep frame's random numbers after the input update are those of the next frame.
    for (const std::string& log : {refused, armed}) {
        EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
    }
    const auto frames = lines(zero.netLog());
    ASSERT_TRUE(frames.count(599));
    EXPECT_FALSE(frames.at(599).again);
}

} // namespace
