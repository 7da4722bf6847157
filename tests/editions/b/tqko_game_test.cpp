// TQKO on edition B's fixture game: the fixture-game suites over TQKO's row (the main menu's
// page and the select screen driven by the autopilot through the pad path), and peers whose setup
// words TQKO refuses.

#include <gtest/gtest.h>

#include "tests/editions/b/tqko_game.h"
#include "tests/editions/fixture_game_suite.h"
#include "tests/netplay/two_games.h"

namespace {

using fixture_game_test::FixtureGame;
using fixture_game_test::FixtureLink;
using fixture_game_test::FixtureSyncTest;
using fixture_game_test::RowName;
using two_games::Processes;
using namespace std::chrono_literals;

const fixture_game_test::Row TQKO_ROW{
    .program = "TQKO",
    .versus = tqko_game::versus,
    .versus_mode = 1,
    .boot_env = "",
    .boot_lines = {},
    .p1_health = 0x0042C774,
    .player_block = 0x0042C700,
    .host_state_pages = "[0-9]+",
    .host_state_page = "00444000 differs: 1 dwords, first at 00444314",
    .start_fighters = "p1=ko04 p2=ko12",
    .result_words = {" p1_char=3.", " p2_char=11."},
    .rematch_select = "",
    .practice_mode = 0,
    .practice_fighter = "",
};

INSTANTIATE_TEST_SUITE_P(Programs, FixtureGame, ::testing::Values(TQKO_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixtureSyncTest, ::testing::Values(TQKO_ROW), RowName);
// Nobody plays the pads: the computer thinks for both sides on the game's random numbers, which
// only the match's seed (SeedGame; edition B hooks none of its random functions) makes alike.
INSTANTIATE_TEST_SUITE_P(Programs, FixtureLink, ::testing::Values(TQKO_ROW), RowName);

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
        fixture_game_test::Side ours("TQKO");
        const fixture_game_test::Game peer(c.peer);
        const uint16_t peer_port = two_games::freePort();
        const std::string prefix = c.peer;
        const std::string peer_env = prefix + "_NET_MODE=rollback " + prefix + "_NET_SIDE=0 " +
                                     prefix + "_NET_BIND=" + std::to_string(peer_port) + " " +
                                     prefix + "_NET_PEER=127.0.0.1:" + std::to_string(ours.port) +
                                     " " + tqko_game::versus(300) + " " + c.peer_env;
        Processes processes;
        processes.pids = {peer.spawn(peer_env),
                          ours.game.spawn(ours.env(1, peer_port, tqko_game::versus(300)))};
        ASSERT_TRUE(processes.waitAll(200s)) << peer.log() << ours.game.log();
        const std::string log = ours.game.log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: game: the match is over"), std::string::npos) << log;
    }
}

} // namespace
