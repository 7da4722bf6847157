// TQKO plays edition B's fixture game: boot, the main menu's page and the select screen driven by
// the autopilot through the pad path, fights set up by the game's own functions behind edition
// B's hooks; two TQKO in a rollback match over a bad loopback network, and the sync test over the
// fight.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/editions/b/tqko_game.h"
#include "tests/netplay/two_games.h"

namespace {

using programs::count;
using two_games::Processes;
using namespace std::chrono_literals;

constexpr uint32_t P1_HEALTH = 0x0042C774;
constexpr uint32_t FIGHT_BLOCK = 0x0042C700;

TEST(TqkoGame, TQKOBootsTheFixtureGameAndTheAutopilotTakesItToAVersusFight) {
    tqko_game::Game game;
    EXPECT_EQ(game.run(tqko_game::versus(300)), 0) << game.log();
    const std::string log = game.log();
    for (const char* line : {"dbg: game: booted", "autopilot: select",
                             // The versus item (mode 1) and the start's fighters.
                             "dbg: game: fight set up, characters 3 vs 11, arena 3, mode 1",
                             "dbg: game: the match is over", "dbg: game: over"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// The netplay lines of a game's log but the frame statistics, for a failure's message.
std::string netplayLines(const std::string& log) {
    std::istringstream in(log);
    std::string text, kept;
    while (std::getline(in, text)) {
        if (text.find("netplay: ") != std::string::npos &&
            text.find(" rollbacks, ") == std::string::npos &&
            text.find("dropped a datagram") == std::string::npos) {
            kept += text + "\n";
        }
    }
    return kept;
}

// One side of a netplay match on the fixture game.
struct Side {
    tqko_game::Game game;
    uint16_t port = two_games::freePort();
    std::string netLog() const { return readText(game.path("net.log")); }
    std::string env(int side, uint16_t peer, const std::string& extra) const {
        return "TQKO_NET_MODE=rollback TQKO_NET_SIDE=" + std::to_string(side) +
               " TQKO_NET_BIND=" + std::to_string(port) +
               " TQKO_NET_PEER=127.0.0.1:" + std::to_string(peer) +
               " TQKO_NET_LOG=" + game.path("net.log").string() +
               " TQKO_GAME_INPUT_SEED=" + std::to_string(101 + side) + " " + extra;
    }
};

TEST(TqkoGame, TwoTQKOPlayALongRollbackMatchOverABadNetworkAndAgreeOnEveryFrame) {
    Side zero, one;
    const std::string extra = tqko_game::versus(3700) + " TQKO_NET_LAG=80 TQKO_NET_JITTER=40 "
                                                        "TQKO_NET_LOSS=20";
    Processes processes;
    processes.pids = {zero.game.spawn(zero.env(0, one.port, extra)),
                      one.game.spawn(one.env(1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(400s)) << zero.game.log() << one.game.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->game.log();
        EXPECT_NE(log.find("netplay: match 1 in sync with rollback, 1 frame of delay"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: leaving the match in sync at frame "), std::string::npos)
            << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_EQ(log.find("netplay: match setups differ"), std::string::npos) << log;
        static const std::regex rollbacks("netplay: frame [0-9]+: ([1-9][0-9]*) rollbacks, ");
        EXPECT_TRUE(std::regex_search(log, rollbacks)) << log;
    }
    EXPECT_GE(two_games::expectAgreeingFrames(zero.netLog(), one.netLog()), 3600u)
        << netplayLines(zero.game.log()) << netplayLines(one.game.log());
    EXPECT_GT(count(zero.netLog(), " again "), 0u);
}

// P1's health poked on side 0 from frame 205: both games name that frame, the fight block of the
// check record (the third block) and the 64-byte piece of it that holds the health.
TEST(TqkoGame, APokeOfOneSidesHealthIsNamedByBothTQKOAtItsFrameAndBlock) {
    Side zero, one;
    char poke[64];
    std::snprintf(poke, sizeof poke, " TQKO_NET_TEST_POKE=205:%x:3f000000", P1_HEALTH);
    // No loss: a lost check message lets the games find the desync at different check frames.
    const std::string extra =
        tqko_game::versus(500) + " TQKO_NET_LAG=80 TQKO_NET_JITTER=40 TQKO_NET_NO_INTRO=1";
    Processes processes;
    processes.pids = {zero.game.spawn(zero.env(0, one.port, extra + poke)),
                      one.game.spawn(one.env(1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(200s)) << zero.game.log() << one.game.log();
    static const std::regex differs("netplay: differs (at|from) ([0-9]+), block ([0-9]+) "
                                    "\\+([0-9A-F]{4}): ");
    std::vector<std::string> named;
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->game.log();
        EXPECT_EQ(count(log, "netplay: DESYNC at frame "), 1u) << log;
        EXPECT_NE(log.find("netplay: desync detail: the two games' states first differ at the "
                           "top of frame 205"),
                  std::string::npos)
            << log;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, differs)) << log;
        named.push_back(match.str(1) + " " + match.str(2) + " " + match.str(3) + " " +
                        match.str(4));
    }
    char piece[32];
    std::snprintf(piece, sizeof piece, "at 205 2 %04X", (P1_HEALTH - FIGHT_BLOCK) & ~0x3Fu);
    EXPECT_EQ(named[0], piece);
    EXPECT_EQ(named[0], named[1]);
}

// Peers whose setup words TQKO must not take, met through the real meeting: a TQB on edition A's
// fixture game (22 words of another edition's), and a TQKO whose difficulty is out of range.
// Each is refused with its line, and the match is still played to its end.
TEST(TqkoGame, TQKORefusesAPeersSetupWordsThatAreShortOrOutOfRange) {
    struct Case {
        const char* peer;
        const char* peer_env;
        const char* line;
    };
    const Case cases[] = {
        {"TQB",
         "TQB_AUTOPILOT=versus TQB_P1=B04 TQB_P2=B12 TQB_GAME_QUIT_AFTER=1 "
         "TQB_GAME_FIGHT_FRAMES=300",
         "netplay: the peer's setup has 22 words, not 64: its options and button layout are not "
         "taken"},
        {"TQKO", "TQKO_GAME_DIFFICULTY=0x20000",
         "netplay: the peer's difficulty (131072) is out of range, ours (0) kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        Side ours;
        const programs::Install peer(c.peer, true, std::string(c.peer) + "-game.so",
                                     std::string("fixture-games/") + c.peer + "/assets");
        const uint16_t peer_port = two_games::freePort();
        const std::string prefix = c.peer;
        const std::string peer_env = "BRUX_RESOLUTION=640x480 " + prefix + "_NET_MODE=rollback " +
                                     prefix + "_NET_SIDE=0 " + prefix +
                                     "_NET_BIND=" + std::to_string(peer_port) + " " + prefix +
                                     "_NET_PEER=127.0.0.1:" + std::to_string(ours.port) + " " +
                                     tqko_game::versus(300) + " " + c.peer_env;
        Processes processes;
        processes.pids = {peer.spawn("--autostart", peer_env),
                          ours.game.spawn(ours.env(1, peer_port, tqko_game::versus(300)))};
        ASSERT_TRUE(processes.waitAll(200s)) << peer.log() << ours.game.log();
        const std::string log = ours.game.log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: game: the match is over"), std::string::npos) << log;
    }
}

TEST(TqkoSyncTest, TQKOReplaysSixHundredFightFramesWithoutAMismatch) {
    tqko_game::Game game;
    EXPECT_EQ(game.run(tqko_game::versus(700) +
                       " TQKO_GAME_INPUT_SEED=7 TQKO_SYNCTEST=1 TQKO_SYNCTEST_FRAMES=600"),
              0);
    const std::string log = game.log();
    EXPECT_NE(log.find("synctest: done after 600 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_EQ(count(log, "differs on replay"), 0u) << log;
}

// From the fight's 30th frame on, a fighter's frames in its state are kept in the host's memory,
// where no restore reaches: the sync test (armed at the fight's first frame, its frame 0) catches
// it at that frame, on the fighter record's word, and at every frame after.
TEST(TqkoSyncTest, AFighterWordKeptOutOfTheRestoreIsCaughtAtItsFrame) {
    tqko_game::Game game;
    EXPECT_EQ(game.run(tqko_game::versus(200) +
                       " TQKO_SYNCTEST=1 TQKO_SYNCTEST_FRAMES=60 TQKO_GAME_TEST_HOST_STATE=30"),
              0);
    const std::string log = game.log();
    static const std::regex first("synctest: frame ([0-9]+) differs on replay: ([0-9]+) pages");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, first)) << log;
    EXPECT_EQ(match.str(1), "30");
    EXPECT_NE(log.find("synctest:   frame 30: page 00444000 differs: 1 dwords, first at 00444314"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("synctest: done after 60 frames: 30 mismatches;"), std::string::npos) << log;
}

} // namespace
