// TQN on edition C's fixture game: the fixture-game suites over TQN's row, and two TQN in a kart
// race in rollback.

#include <gtest/gtest.h>

#include <regex>

#include "tests/editions/c/tqn_game.h"
#include "tests/editions/fixture_game_suite.h"
#include "tests/netplay/two_games.h"

namespace {

using fixture_game_test::expectInSync;
using fixture_game_test::FixtureGame;
using fixture_game_test::FixturePractice;
using fixture_game_test::FixtureSparring;
using fixture_game_test::FixtureSyncTest;
using fixture_game_test::RowName;
using fixture_game_test::Side;
using two_games::Processes;
using namespace std::chrono_literals;

const fixture_game_test::Row TQN_ROW{
    .program = "TQN",
    .versus = tqn_game::versus,
    .versus_mode = 6,
    // The event hooks on the game's own calls.
    .boot_env = "TQN_EVENT_LOG=1",
    .boot_lines = {" main menu #1", " menu action 6 from player 0",
                   " character select screen, block 00835000",
                   " fight setup #1, mode 6, characters 3 vs 11, arena 3"},
    .p1_health = 0x00831AF8,
    .player_block = 0x00830900,
    .host_state_pages = "1",
    .host_state_page = "00838000 differs: 2 dwords, first at 00838114",
    .start_fighters = "p1=n03 p2=n11",
    .result_words = {},
    .rematch_select = "",
    .practice_mode = 9,
    .practice_fighter = "N01",
};

INSTANTIATE_TEST_SUITE_P(Programs, FixtureGame, ::testing::Values(TQN_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixturePractice, ::testing::Values(TQN_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixtureSyncTest, ::testing::Values(TQN_ROW), RowName);
// TQN's start line and rematch are a kart race's (tqn_link_test.cpp).
INSTANTIATE_TEST_SUITE_P(Programs, FixtureSparring, ::testing::Values(TQN_ROW), RowName);

// A kart race in rollback: the karts the computer drives draw the game's random numbers through
// the deterministic hooks, and the race's result names both players' places.
TEST(TqnGame, TwoTQNRaceInRollbackAndTheResultCarriesThePlaces) {
    Side zero("TQN"), one("TQN");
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

} // namespace
