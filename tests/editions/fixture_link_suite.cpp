// Two games of an edition on its fixture game under the launcher link (its command and status
// files): a netplay fight from a start line and a rematch through the adapter's rematch.

#include "tests/editions/fixture_game_suite.h"
#include "tests/netplay/two_games.h"

// A program whose start line plays a race rather than a fight links the suite without
// instantiating it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixtureLink);

namespace fixture_game_test {

using namespace std::chrono_literals;
using programs::count;

TEST_P(FixtureLink, TwoPlayAStartLinesFightAndARematchThroughTheAdapter) {
    const Row& row = GetParam();
    LinkedPair pair(row.program, launcherWord(row));
    // A rematch keeps the start's netplay log: its frames follow the first fight's.
    LinkedPair::Played played;
    ASSERT_NO_FATAL_FAILURE(pair.playAndRematch(
        std::string("mode=quorl delay=1 seed=4242 ") + row.start_fighters + " rounds=3", played));
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        SCOPED_TRACE(side);
        // One way to the menus, then the rematch went back to the select screen at once.
        EXPECT_EQ(count(log, "autopilot: settle\n"), 1u) << log;
        if (!row.rematch_select.empty()) {
            EXPECT_EQ(count(log, row.rematch_select), 2u) << log;
        }
        EXPECT_EQ(count(log, "dbg: game: fight set up, characters 3 vs 11, arena "), 2u) << log;
        EXPECT_EQ(count(log, "netplay: match setups differ"), 0u) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        for (const char* match : {"m1", "m2"}) {
            const std::string result = resultOf(pair.launchers[side], match);
            ASSERT_FALSE(result.empty()) << match;
            for (const std::string& words : row.result_words) {
                EXPECT_NE(result.find(words), std::string::npos) << result;
            }
        }
    }
    expectSameFrames(played.first[0], played.first[1], 600);
    expectSameFrames(played.second[0], played.second[1], 600);
    // The rematch's seed is another: its fight is another.
    const auto one = two_games::lines(played.first[0]);
    const auto other = two_games::lines(played.second[0]);
    ASSERT_TRUE(one.count(300) && other.count(300));
    EXPECT_NE(one.at(300).state, other.at(300).state);
}

} // namespace fixture_game_test
