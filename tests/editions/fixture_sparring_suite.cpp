// Two games of an edition on its fixture game under the launcher link in a Rodado Practice
// (sparring) match that refills both fighters alike and whose frame, captured at frame 330
// (mid-second, so the timer shows one value), shows the name plates over the HUD bars and the
// rank badges beside the timer (and edition A's frame-data overlay) as the edition's reference
// picture does.

#include "tests/editions/fixture_game_suite.h"
#include "tests/programs/pictures.h"

// A program that plays no sparring links the suite without instantiating it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixtureSparring);

namespace fixture_game_test {

using namespace std::chrono_literals;
using programs::count;

TEST_P(FixtureSparring, ARodadoPracticeMatchRefillsAlikeAndShowsPlatesAndBadges) {
    const Row& row = GetParam();
    const std::string name = launcherWord(row);
    LinkedPair pair(row.program, name);
    const TempFolder ranks;
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "gold.png", 16, 16, {230, 180, 40}));
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "wide.png", 48, 16, {60, 200, 220}));
    pair.spawn("BRUX_RANKS_DIR='" + ranks.path.string() + "'", true,
               "XBE_CAPTURE_DIR=captures " + var(row, "NET_CAPTURE_AT") + "=330");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start(std::string("mode=sparring delay=2 seed=4242 ") + row.start_fighters +
               " match=s1 p1_name=Ann p2_name=Bo p1_rank=gold p2_rank=wide");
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
    // Kept for people to look at.
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / (name + "-sparring-window.bmp"),
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string picture = readText(folder / "window.bmp");
    const std::string reference_name = "tests/fixtures/game/" + name + "/sparring.png";
    const std::string reference =
        readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) / reference_name);
    // The band of the HUD: the plates, the badges, the bars and the timer (and the frame data's
    // lines where the edition draws them). The fighters above it may stand a frame apart: a
    // capture takes the frame presented after the one it was asked at.
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 0, 372), 0u)
        << "window.bmp differs from " << reference_name << "; " << folder;
}

} // namespace fixture_game_test
