// TQN plays edition C's fixture game: boot, menus driven by the autopilot through the pad path,
// fights and kart races set up by the game's own functions behind edition C's hooks; two TQN in
// rollback matches over a bad loopback network, and the sync test over the fight.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/editions/c/tqn_game.h"
#include "tests/netplay/two_games.h"

namespace {

using programs::count;
using two_games::Processes;
using namespace std::chrono_literals;

constexpr uint32_t P1_HEALTH = 0x00831AF8;

TEST(TqnGame, TQNBootsTheFixtureGameAndTheAutopilotTakesItToAVersusFight) {
    tqn_game::Game game;
    EXPECT_EQ(game.run(tqn_game::versus(300) + " TQN_EVENT_LOG=1"), 0) << game.log();
    const std::string log = game.log();
    EXPECT_NE(log.find("dbg: game: booted"), std::string::npos) << log;
    // The event hooks on the game's own calls.
    for (const char* line : {" main menu #1", " menu action 6 from player 0",
                             " character select screen, block 00835000",
                             " fight setup #1, mode 6, characters 3 vs 11, arena 3"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("autopilot: select"), std::string::npos) << log;
    // The versus action's mode (6) and the start's fighters.
    EXPECT_NE(log.find("dbg: game: fight set up, characters 3 vs 11, arena 3, mode 6"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dbg: game: the match is over"), std::string::npos) << log;
    EXPECT_NE(log.find("dbg: game: over"), std::string::npos) << log;
}

// Started for practice as the SINGLE PLAYER page starts it: the autopilot stops at the select
// screen, the pad script picks both fighters and attacks the practice dummy, which blocks as
// TQN_FRAMEDATA_DUMMY says, and the frame data measures each attack (the game runs until the
// test's time-out ends it).
TEST(TqnGame, TQNStartedForPracticeMeasuresAttacksOnTheBlockingDummy) {
    tqn_game::Game game;
    EXPECT_EQ(game.run("BRUX_TRAINING=1 TQN_FRAMEDATA_DUMMY=1 "
                       "TQN_INPUT=0.5:A,1.2:A,2.5:A,3:RIGHT:3,6.5:A",
                       20),
              124);
    const std::string log = game.log();
    for (const char* line : {"autopilot: practice offers every character, costume and arena",
                             "autopilot: practice's select screen, the player picks",
                             "dbg: game: fight set up, characters 1 vs 8, arena 3, mode 9",
                             "framedata: N01 startup 6 active 3 recovery 9 total 17, Whiff",
                             "framedata: N01 startup 6 active 3 recovery 9 total 17, On block "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

using fixture_game_test::netplayLines;

// One side of a netplay match on the fixture game.
struct Side : fixture_game_test::Side {
    Side() : fixture_game_test::Side("TQN") {}
};

void expectInSync(const Side& zero, const Side& one, size_t frames) {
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
    EXPECT_GE(two_games::expectAgreeingFrames(zero.netLog(), one.netLog()), frames)
        << netplayLines(zero.game.log()) << netplayLines(one.game.log());
    EXPECT_GT(count(zero.netLog(), " again "), 0u);
}

TEST(TqnGame, TwoTQNPlayALongRollbackMatchOverABadNetworkAndAgreeOnEveryFrame) {
    Side zero, one;
    const std::string extra = tqn_game::versus(3700) + " TQN_NET_LAG=80 TQN_NET_JITTER=40 "
                                                       "TQN_NET_LOSS=20";
    Processes processes;
    processes.pids = {zero.game.spawn(zero.env(0, one.port, extra)),
                      one.game.spawn(one.env(1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(400s)) << zero.game.log() << one.game.log();
    expectInSync(zero, one, 3600);
}

// A kart race in rollback: the karts the computer drives draw the game's random numbers through
// the deterministic hooks, and the race's result names both players' places.
TEST(TqnGame, TwoTQNRaceInRollbackAndTheResultCarriesThePlaces) {
    Side zero, one;
    const std::string extra =
        tqn_game::race(900) + " TQN_NET_LAG=80 TQN_NET_JITTER=40 TQN_NET_LOSS=20";
    Processes processes;
    processes.pids = {zero.game.spawn(zero.env(0, one.port, extra)),
                      one.game.spawn(one.env(1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(300s)) << zero.game.log() << one.game.log();
    expectInSync(zero, one, 600);
    static const std::regex over("dbg: game: the race is over, places ([1-8]) and ([1-8])");
    static const std::regex result("netplay: match result: .*places ([1-8]) and ([1-8])");
    std::vector<std::string> places;
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->game.log();
        EXPECT_NE(log.find("dbg: game: race set up, karts 3 vs 6, track 45"), std::string::npos)
            << log;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, over)) << log;
        places.push_back(match.str(1) + " " + match.str(2));
    }
    EXPECT_EQ(places[0], places[1]);
    // The frames' state texts carry the places netplay::RacePlace reads from the race record:
    // the last frame's are the race's result.
    static const std::regex state(" race [0-9A-F]{8} ([0-8]) ([0-8])");
    for (const Side* side : {&zero, &one}) {
        const std::string net = side->netLog();
        std::string last;
        for (std::sregex_iterator at(net.begin(), net.end(), state), end; at != end; ++at) {
            last = (*at).str(1) + " " + (*at).str(2);
        }
        EXPECT_EQ(last, places[0]);
    }
}

// P1's health poked on side 0 from frame 205: both games name that frame, the player block of
// the check record (the third block) and the 64-byte piece of it that holds the health.
TEST(TqnGame, APokeOfOneSidesHealthIsNamedByBothTQNAtItsFrameAndBlock) {
    Side zero, one;
    char poke[64];
    std::snprintf(poke, sizeof poke, " TQN_NET_TEST_POKE=205:%x:3f000000", P1_HEALTH);
    // No loss: a lost check message lets the games find the desync at different check frames.
    const std::string extra =
        tqn_game::versus(500) + " TQN_NET_LAG=80 TQN_NET_JITTER=40 TQN_NET_NO_INTRO=1";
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
    // The checked block begins at 0x00830900.
    char piece[32];
    std::snprintf(piece, sizeof piece, "at 205 2 %04X", (P1_HEALTH - 0x00830900) & ~0x3Fu);
    EXPECT_EQ(named[0], piece);
    EXPECT_EQ(named[0], named[1]);
}

TEST(TqnSyncTest, TQNReplaysSixHundredFightFramesWithoutAMismatch) {
    tqn_game::Game game;
    EXPECT_EQ(game.run(tqn_game::versus(700) +
                       " TQN_GAME_INPUT_SEED=7 TQN_SYNCTEST=1 TQN_SYNCTEST_FRAMES=600"),
              0);
    const std::string log = game.log();
    EXPECT_NE(log.find("synctest: done after 600 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_EQ(count(log, "differs on replay"), 0u) << log;
}

// From the fight's 30th frame on, a fighter's frames in its state are kept in the host's memory,
// where no restore reaches: the sync test catches it at that frame, on the fighter record's word
// (the fight heap's first record, its engine area's frames-in-state word), and at every frame
// after.
TEST(TqnSyncTest, AFighterWordKeptOutOfTheRestoreIsCaughtByTQNAtItsFrame) {
    tqn_game::Game game;
    EXPECT_EQ(game.run(tqn_game::versus(200) +
                       " TQN_SYNCTEST=1 TQN_SYNCTEST_FRAMES=60 TQN_GAME_TEST_HOST_STATE=30"),
              0);
    const std::string log = game.log();
    static const std::regex first("synctest: frame ([0-9]+) differs on replay: 1 pages");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, first)) << log;
    EXPECT_EQ(match.str(1), "30");
    EXPECT_NE(log.find("synctest:   frame 30: page 00838000 differs: 2 dwords, first at 00838114"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("synctest: done after 60 frames: 30 mismatches;"), std::string::npos) << log;
}

} // namespace
