// Two TQKO on edition B's fixture game in a Rodado Practice (sparring) match under the launcher
// link: both refill their fighters alike, and the frame captured at frame 330 (mid-second, so
// the timer shows one value) shows the name plates over the HUD bars, the rank badges beside
// the timer and the frame-data window as the reference picture does.

#include <gtest/gtest.h>

#include "tests/editions/fixture_game.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;
using programs::count;

using fixture_game_test::expectSameFrames;

struct LinkedPair : fixture_game_test::LinkedPair {
    LinkedPair() : fixture_game_test::LinkedPair("TQKO", "tqko") {}
};

// The newest capture folder's window picture of a game, kept beside the test binaries as `kept`.
std::string capturedWindow(const fixture_game_test::Game& game, const char* kept_as) {
    std::filesystem::path folder;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(game.path("captures"), error)) {
        folder = entry.path();
    }
    if (folder.empty()) {
        return {};
    }
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / kept_as,
                               std::filesystem::copy_options::overwrite_existing, error);
    return readText(folder / "window.bmp");
}

TEST(TqkoPractice, ARodadoPracticeMatchOfTQKORefillsAlikeAndShowsPlatesBadgesAndFrameData) {
    LinkedPair pair;
    const TempFolder ranks;
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "gold.png", 16, 16, {230, 180, 40}));
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "wide.png", 48, 16, {60, 200, 220}));
    pair.spawn("BRUX_RANKS_DIR='" + ranks.path.string() + "'", true,
               "XBE_CAPTURE_DIR=captures TQKO_NET_CAPTURE_AT=330");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=sparring delay=2 seed=4242 p1=ko04 p2=ko12 match=s1 p1_name=Ann p2_name=Bo "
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

    const std::string picture = capturedWindow(pair.games[1], "tqko-sparring-window.bmp");
    ASSERT_FALSE(picture.empty()) << logs[1];
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqko/sparring.png");
    // The band of the HUD: the frame data's lines, the plates, the badges, the bars and the
    // timer. The fighters above it may stand a frame apart: a capture takes the frame presented
    // after the one it was asked at.
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 0, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqko/sparring.png";
}

} // namespace
