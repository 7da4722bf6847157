// TQB on edition A's fixture game: the fixture-game suites over TQB's row, and a fixture game
// built wrong.

#include <gtest/gtest.h>

#include "tests/editions/a/tqb_game.h"
#include "tests/editions/fixture_game_suite.h"

namespace {

using fixture_game_test::FixtureGame;
using fixture_game_test::FixtureLink;
using fixture_game_test::FixturePractice;
using fixture_game_test::FixtureSparring;
using fixture_game_test::FixtureSyncTest;
using fixture_game_test::RowName;

// Several fields repeat one fact and have to change together: versus puts B03 and B11 in the
// environment, start_fighters names them as b03 and b11, and result_words expects them as 3.0 and
// 11.0. The addresses are tied too: p1_health lies 0xFD0 past player_block, and the differing
// dword 00634114 lies 0x114 into page 00634000.
const fixture_game_test::Row TQB_ROW{
    .program = "TQB",
    .versus = tqb_game::versus,
    .versus_mode = 1,
    .boot_env = "",
    .boot_lines = {},
    .p1_health = 0x00620FD0,
    .player_block = 0x00620000,
    .host_state_pages = "1",
    .host_state_page = "00634000 differs: 2 dwords, first at 00634114",
    .start_fighters = "p1=b03 p2=b11",
    .result_words = {" p1_char=3.0 p2_char=11.0 match="},
    .rematch_select = "autopilot: select\n",
    .practice_mode = 4,
    .practice_fighter = "B01",
};

INSTANTIATE_TEST_SUITE_P(Programs, FixtureGame, ::testing::Values(TQB_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixturePractice, ::testing::Values(TQB_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixtureSyncTest, ::testing::Values(TQB_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixtureLink, ::testing::Values(TQB_ROW), RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FixtureSparring, ::testing::Values(TQB_ROW), RowName);

// A fixture game built wrong stops at boot with the runtime's own clear error.
TEST(TqbGame, AFixtureGameBuiltWrongStopsTQBAtBootWithItsError) {
    struct Case {
        const char* library;
        const char* assets;
        std::string error;
    };
    // Each case spoils one thing and leaves the other at its usual value, so the library and the
    // assets are tested apart.
    const Case cases[] = {
        {"TQB-game-missing-hook.so", "fixture-games/TQB/assets",
         ": undefined symbol: sub_7FFF0000"},
        {"TQB-game.so", "fixture-games/TQB-broken/assets",
         "boot: default.xbe is refused: the entry point lies outside every section"},
    };
    for (const Case& c : cases) {
        const tqb_game::Game game(c.library, c.assets);
        // The exit code alone would not tell one failed start from another, so the log is searched
        // as well, for the case's own error and for the message that names the game.
        EXPECT_EQ(game.run("", 60), 1) << c.library;
        const std::string log = game.log();
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        EXPECT_NE(log.find("message: Tessik Quorl: Brevane: The game failed to start: "),
                  std::string::npos)
            << log;
        // The boot line has to be absent: an error logged after a finished boot would fail here.
        EXPECT_EQ(log.find("dbg: game: booted"), std::string::npos) << log;
    }
}

} // namespace
