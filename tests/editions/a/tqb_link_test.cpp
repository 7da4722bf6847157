// Two TQB on edition A's fixture game under the launcher link (its command and status files): a
// netplay fight from a start line and a rematch through the adapter's rematch, and a Rodado
// Practice (sparring) match that refills both fighters alike and whose frame, captured at frame
// 330 (mid-second, so the timer shows one value), shows the name plates over the HUD bars, the rank
// badges beside the timer and the frame-data overlay as the reference picture does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/editions/a/tqb_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;
using programs::count;

using fixture_game_test::expectSameFrames;

// Two TQB, each with its launcher side of the link.
struct LinkedPair : fixture_game_test::LinkedPair {
    LinkedPair() : fixture_game_test::LinkedPair("TQB", "tqb") {}
};

TEST(TqbLink, TwoTQBPlayAStartLinesFightAndARematchThroughTheAdapter) {
    LinkedPair pair;
    pair.spawn("");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=quorl delay=1 seed=4242 p1=b03 p2=b11 rounds=3 match=m1 p1_name=Ann "
               "p2_name=Bo");
    ASSERT_TRUE(bothShow(pair.launchers, "result ", " match=m1", 120s)) << pair.logs();
    // A rematch keeps the start's netplay log: its frames follow the first fight's, once each game
    // has left the first.
    for (const auto& game : pair.games) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (game.log().find("netplay: leaving the match") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
    }
    const std::string first[2] = {pair.netLog(0, "m1"), pair.netLog(1, "m1")};
    for (FakeLauncher& launcher : pair.launchers) {
        launcher.send("rematch match=m2 seed=77");
    }
    ASSERT_TRUE(bothShow(pair.launchers, "result ", " match=m2", 120s)) << pair.logs();
    const std::string second[2] = {pair.netLog(0, "m1").substr(first[0].size()),
                                   pair.netLog(1, "m1").substr(first[1].size())};
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        SCOPED_TRACE(side);
        // One way to the menus, then the rematch went back to the select screen at once.
        EXPECT_EQ(count(log, "autopilot: settle\n"), 1u) << log;
        EXPECT_EQ(count(log, "autopilot: select\n"), 2u) << log;
        EXPECT_EQ(count(log, "dbg: game: fight set up, characters 3 vs 11, arena "), 2u) << log;
        EXPECT_EQ(count(log, "netplay: match setups differ"), 0u) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        for (const char* match : {"m1", "m2"}) {
            const auto& seen = pair.launchers[side].seen;
            const auto result = std::find_if(seen.rbegin(), seen.rend(), [&](const std::string& s) {
                return s.rfind("result ", 0) == 0 &&
                       s.find(std::string(" match=") + match) != std::string::npos;
            });
            ASSERT_NE(result, seen.rend());
            EXPECT_NE(result->find(" p1_char=3.0 p2_char=11.0 match="), std::string::npos)
                << *result;
        }
    }
    expectSameFrames(first[0], first[1], 600);
    expectSameFrames(second[0], second[1], 600);
    // The rematch's seed is another: its fight is another.
    const auto one = two_games::lines(first[0]);
    const auto other = two_games::lines(second[0]);
    ASSERT_TRUE(one.count(300) && other.count(300));
    EXPECT_NE(one.at(300).state, other.at(300).state);
}

TEST(TqbLink, ARodadoPracticeMatchRefillsAlikeAndShowsPlatesBadgesAndFrameData) {
    LinkedPair pair;
    const TempFolder ranks;
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "gold.png", 16, 16, {230, 180, 40}));
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "wide.png", 48, 16, {60, 200, 220}));
    pair.spawn("BRUX_RANKS_DIR='" + ranks.path.string() + "'", true,
               "XBE_CAPTURE_DIR=captures TQB_NET_CAPTURE_AT=330");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=sparring delay=2 seed=4242 p1=b03 p2=b11 match=s1 p1_name=Ann p2_name=Bo "
               "p1_rank=gold p2_rank=wide");
    ASSERT_TRUE(bothShow(pair.launchers, "sparring_over", " match=s1", 120s)) << pair.logs();
    std::string logs[2];
    for (int side = 0; side < 2; ++side) {
        logs[side] = pair.games[side].log();
        EXPECT_NE(logs[side].find("sparring: Rodado Practice on"), std::string::npos) << logs[side];
        EXPECT_NE(logs[side].find("ranks: P1 gold, P2 wide beside the timer"), std::string::npos)
            << logs[side];
    }
    expectSameFrames(pair.netLog(0, "s1"), pair.netLog(1, "s1"), 600);
    const size_t refills = count(logs[0], "back to full (");
    EXPECT_GT(refills, 0u) << logs[0];
    EXPECT_EQ(count(logs[1], "back to full ("), refills) << logs[1];

    std::filesystem::path folder;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(pair.games[1].path("captures"), error)) {
        folder = entry.path();
    }
    ASSERT_FALSE(folder.empty()) << logs[1];
    const std::string picture = readText(folder / "window.bmp");
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqb/sparring.png");
    // The band of the HUD: the frame data's lines, the plates, the badges, the bars and the
    // timer. The fighters above it may stand a frame apart: a capture takes the frame presented
    // after the one it was asked at.
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 0, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqb/sparring.png; " << folder;
    // Kept for people to look at.
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / "tqb-sparring-window.bmp",
                               std::filesystem::copy_options::overwrite_existing, error);
}

} // namespace
