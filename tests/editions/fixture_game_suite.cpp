// An edition's runtime plays its fixture game: boot, menus driven by the autopilot through the
// pad path, fights set up by the game's own functions behind the edition's hooks; two games in a
// rollback match over a bad loopback network, the sync test over the fight, and practice on the
// dummy.

#include "tests/editions/fixture_game_suite.h"

#include <regex>

#include "host/write_watch/write_watch.h"
#include "tests/netplay/two_games.h"

// A program that plays no practice links the suite without instantiating it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixturePractice);

namespace fixture_game_test {

namespace {

using programs::count;
using two_games::Processes;
using namespace std::chrono_literals;

std::string setUpLine(uint32_t mode) {
    return "dbg: game: fight set up, characters 3 vs 11, arena 3, mode " + std::to_string(mode);
}

} // namespace

TEST_P(FixtureGame, BootsTheFixtureGameAndTheAutopilotTakesItToAVersusFight) {
    const Row& row = GetParam();
    const Game game(row.program);
    EXPECT_EQ(game.run(row.versus(300) + " " + row.boot_env), 0) << game.log();
    const std::string log = game.log();
    std::vector<std::string> lines = row.boot_lines;
    // The versus item's mode and the start's fighters.
    lines.insert(lines.end(), {"dbg: game: booted", "autopilot: select", setUpLine(row.versus_mode),
                               "dbg: game: the match is over", "dbg: game: over"});
    for (const std::string& line : lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_P(FixtureGame, TwoPlayALongRollbackMatchOverABadNetworkAndAgreeOnEveryFrame) {
    const Row& row = GetParam();
    Side zero(row.program), one(row.program);
    const std::string extra = row.versus(3700) + " " + var(row, "NET_LAG") + "=80 " +
                              var(row, "NET_JITTER") + "=40 " + var(row, "NET_LOSS") + "=20";
    Processes processes;
    processes.pids = {zero.game.spawn(zero.env(0, one.port, extra)),
                      one.game.spawn(one.env(1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(400s)) << zero.game.log() << one.game.log();
    expectInSync(zero, one, 3600);
}

// P1's health poked on side 0 from frame 205: both games name that frame, the player block of
// the check record (the third block) and the 64-byte piece of it that holds the health.
TEST_P(FixtureGame, APokeOfOneSidesHealthIsNamedByBothAtItsFrameAndBlock) {
    const Row& row = GetParam();
    Side zero(row.program), one(row.program);
    char poke[64];
    std::snprintf(poke, sizeof poke, "=205:%x:3f000000", row.p1_health);
    // No loss: a lost check message lets the games find the desync at different check frames.
    const std::string extra = row.versus(500) + " " + var(row, "NET_LAG") + "=80 " +
                              var(row, "NET_JITTER") + "=40 " + var(row, "NET_NO_INTRO") + "=1";
    Processes processes;
    processes.pids = {
        zero.game.spawn(zero.env(0, one.port, extra + " " + var(row, "NET_TEST_POKE") + poke)),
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
    std::snprintf(piece, sizeof piece, "at 205 2 %04X",
                  (row.p1_health - row.player_block) & ~0x3Fu);
    EXPECT_EQ(named[0], piece);
    EXPECT_EQ(named[0], named[1]);
}

// Started for practice as the SINGLE PLAYER page starts it: the autopilot stops at the select
// screen, the fixture's practice pad picks both fighters and attacks the practice dummy, which
// blocks as <program>_FRAMEDATA_DUMMY says, and the frame data measures each attack: the first
// out of reach, the last on the dummy. The pad plays by frames, so the attacks meet the dummy
// alike however fast the frames come; the game ends after its script.
TEST_P(FixturePractice, StartedForPracticeMeasuresAttacksOnTheBlockingDummy) {
    const Row& row = GetParam();
    const Game game(row.program);
    EXPECT_EQ(game.run("BRUX_TRAINING=1 " + var(row, "FRAMEDATA_DUMMY") + "=1 " +
                       var(row, "GAME_TEST_PRACTICE_PAD") + "=1"),
              0)
        << game.log();
    const std::string log = game.log();
    const std::string measured = std::string("framedata: ") + row.practice_fighter +
                                 " startup 6 active 3 recovery 9 total 17, ";
    for (const std::string& line :
         {std::string("autopilot: practice offers every character, costume and arena"),
          std::string("autopilot: practice's select screen, the player picks"),
          "dbg: game: fight set up, characters 1 vs 8, arena 3, mode " +
              std::to_string(row.practice_mode),
          measured + "Whiff", measured + "On block "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The attack out of reach comes first.
    EXPECT_LT(log.find(measured + "Whiff"), log.find(measured + "On block ")) << log;
}

void FixtureSyncTest::SetUp() {
    std::string why;
    if (!host::write_watch::Available(&why)) {
        // The engine falls back to mprotect for the whole run.
        std::printf("no write watch here (%s): mprotect tracks\n", why.c_str());
    }
}

TEST_P(FixtureSyncTest, ReplaysSixHundredFightFramesWithoutAMismatch) {
    const Row& row = GetParam();
    const Game game(row.program);
    EXPECT_EQ(game.run(row.versus(700) + " " + var(row, "GAME_INPUT_SEED") + "=7 " +
                       var(row, "SYNCTEST") + "=1 " + var(row, "SYNCTEST_FRAMES") + "=600"),
              0);
    const std::string log = game.log();
    EXPECT_NE(log.find("synctest: done after 600 frames: 0 mismatches;"), std::string::npos) << log;
    EXPECT_EQ(count(log, "differs on replay"), 0u) << log;
}

// From the fight's 30th frame on, a fighter's frames in its state are kept in the host's memory,
// where no restore reaches: the sync test (armed at the fight's first frame, its frame 0) catches
// it at that frame, on the fighter record's word (the fight heap's first record, its engine
// area's frames-in-state word), and at every frame after.
TEST_P(FixtureSyncTest, AFighterWordKeptOutOfTheRestoreIsCaughtAtItsFrame) {
    const Row& row = GetParam();
    const Game game(row.program);
    EXPECT_EQ(game.run(row.versus(200) + " " + var(row, "SYNCTEST") + "=1 " +
                       var(row, "SYNCTEST_FRAMES") + "=60 " + var(row, "GAME_TEST_HOST_STATE") +
                       "=30"),
              0);
    const std::string log = game.log();
    const std::regex first(std::string("synctest: frame ([0-9]+) differs on replay: ") +
                           row.host_state_pages + " pages");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, first)) << log;
    EXPECT_EQ(match.str(1), "30");
    EXPECT_NE(log.find(std::string("synctest:   frame 30: page ") + row.host_state_page),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("synctest: done after 60 frames: 30 mismatches;"), std::string::npos) << log;
}

} // namespace fixture_game_test
