// TQB plays edition A's fixture game: boot, menus driven by the autopilot through the pad path,
// fights set up by the game's own functions behind edition A's hooks; two TQB in a rollback
// match over a bad loopback network, and the sync test over the fight.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "host/write_watch/write_watch.h"
#include "tests/editions/a/tqb_game.h"
#include "tests/netplay/two_games.h"

namespace {

using programs::count;
using two_games::Processes;
using namespace std::chrono_literals;

constexpr uint32_t P1_HEALTH = 0x00620FD0;

TEST(TqbGame, TQBBootsTheFixtureGameAndTheAutopilotTakesItToAVersusFight) {
    tqb_game::Game game;
    EXPECT_EQ(game.run(tqb_game::versus(300)), 0) << game.log();
    const std::string log = game.log();
    EXPECT_NE(log.find("dbg: game: booted"), std::string::npos) << log;
    EXPECT_NE(log.find("autopilot: select"), std::string::npos) << log;
    // The menu action the autopilot asked for (versus, mode 1) and the start's fighters.
    EXPECT_NE(log.find("dbg: game: fight set up, characters 3 vs 11, arena 3, mode 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dbg: game: the match is over"), std::string::npos) << log;
    EXPECT_NE(log.find("dbg: game: over"), std::string::npos) << log;
}

// Started for practice as the SINGLE PLAYER page starts it: the autopilot stops at the select
// screen, the pad script picks both fighters and attacks the practice dummy, which blocks as
// TQB_FRAMEDATA_DUMMY says, and the frame data measures each attack (the game runs until the
// test's time-out ends it).
TEST(TqbGame, TQBStartedForPracticeMeasuresAttacksOnTheBlockingDummy) {
    tqb_game::Game game;
    // The walk ends where the fighters meet, however fast the frames come.
    EXPECT_EQ(game.run("BRUX_TRAINING=1 TQB_FRAMEDATA_DUMMY=1 "
                       "TQB_INPUT=0.5:A,1.2:A,2.5:A,3:RIGHT:3,6.5:A",
                       20),
              124);
    const std::string log = game.log();
    for (const char* line : {"autopilot: practice offers every character, costume and arena",
                             "autopilot: practice's select screen, the player picks",
                             "dbg: game: fight set up, characters 1 vs 8, arena 3, mode 4",
                             "framedata: B01 startup 6 active 3 recovery 9 total 17, Whiff",
                             "framedata: B01 startup 6 active 3 recovery 9 total 17, On block "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// A fixture game built wrong stops at boot with the runtime's own clear error.
TEST(TqbGame, AFixtureGameBuiltWrongStopsTQBAtBootWithItsError) {
    struct Case {
        const char* library;
        const char* assets;
        std::string error;
    };
    const Case cases[] = {
        {"TQB-game-missing-hook.so", "fixture-games/TQB/assets",
         ": undefined symbol: sub_7FFF0000"},
        {"TQB-game.so", "fixture-games/TQB-broken/assets",
         "boot: default.xbe is refused: the entry point lies outside every section"},
    };
    for (const Case& c : cases) {
        const tqb_game::Game game(c.library, c.assets);
        EXPECT_EQ(game.run("", 60), 1) << c.library;
        const std::string log = game.log();
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        EXPECT_NE(log.find("message: Tessik Quorl: Brevane: The game failed to start: "),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("dbg: game: booted"), std::string::npos) << log;
    }
}

using fixture_game_test::netplayLines;

// One side of a netplay match on the fixture game.
struct Side : fixture_game_test::Side {
    Side() : fixture_game_test::Side("TQB") {}
};

TEST(TqbGame, TwoTQBPlayALongRollbackMatchOverABadNetworkAndAgreeOnEveryFrame) {
    Side zero, one;
    const std::string extra = tqb_game::versus(3700) + " TQB_NET_LAG=80 TQB_NET_JITTER=40 "
                                                       "TQB_NET_LOSS=20";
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

// P1's health poked on side 0 from frame 205: both games name that frame, the player block of
// the check record (the third block) and the 64-byte piece of it that holds the health.
TEST(TqbGame, APokeOfOneSidesHealthIsNamedByBothTQBAtItsFrameAndBlock) {
    Side zero, one;
    char poke[64];
    std::snprintf(poke, sizeof poke, " TQB_NET_TEST_POKE=205:%x:3f000000", P1_HEALTH);
    // No loss: a lost check message lets the games find the desync at different check frames.
    const std::string extra =
        tqb_game::versus(500) + " TQB_NET_LAG=80 TQB_NET_JITTER=40 TQB_NET_NO_INTRO=1";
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
    std::snprintf(piece, sizeof piece, "at 205 2 %04X", (P1_HEALTH - 0x00620000) & ~0x3Fu);
    EXPECT_EQ(named[0], piece);
    EXPECT_EQ(named[0], named[1]);
}

class TqbSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!host::write_watch::Available(&why)) {
            // The engine falls back to mprotect for the whole run.
            std::printf("no write watch here (%s): mprotect tracks\n", why.c_str());
        }
    }
};

TEST_F(TqbSyncTest, TQBReplaysSixHundredFightFramesWithoutAMismatch) {
    tqb_game::Game game;
    EXPECT_EQ(game.run(tqb_game::versus(700) +
                       " TQB_GAME_INPUT_SEED=7 TQB_SYNCTEST=1 TQB_SYNCTEST_FRAMES=600"),
              0);
    const std::string log = game.log();
    EXPECT_NE(log.find("synctest: done after 600 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_EQ(count(log, "differs on replay"), 0u) << log;
}

// From the fight's 30th frame on, a fighter's frames in its state are kept in the host's memory,
// where no restore reaches: the sync test (armed at the fight's first frame, its frame 0) catches
// it at that frame, on the fighter record's word, and at every frame after.
TEST_F(TqbSyncTest, AFighterWordKeptOutOfTheRestoreIsCaughtAtItsFrame) {
    tqb_game::Game game;
    EXPECT_EQ(game.run(tqb_game::versus(200) +
                       " TQB_SYNCTEST=1 TQB_SYNCTEST_FRAMES=60 TQB_GAME_TEST_HOST_STATE=30"),
              0);
    const std::string log = game.log();
    static const std::regex first("synctest: frame ([0-9]+) differs on replay: 1 pages");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, first)) << log;
    EXPECT_EQ(match.str(1), "30");
    EXPECT_NE(log.find("synctest:   frame 30: page 00634000 differs: 2 dwords, first at 00634114"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("synctest: done after 60 frames: 30 mismatches;"), std::string::npos) << log;
}

} // namespace
