// Rank badges from a temporary ranks folder with tiny PNG headers, an anchor callback of the
// test's own, and the draw filter on the call-log renderer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/renderer/picture_files.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/log.h"
#include "runtime/training/ranks/badge_frame.h"
#include "runtime/training/ranks/ranks.h"
#include "runtime/training/training_features.h"
#include "tests/gpu/call_log_backend.h"

namespace {

namespace fs = std::filesystem;

// The second entry of `timerTextures` below, so the filter has to look past the first entry to
// know the timer.
constexpr uint32_t TIMER_TEXTURE = 0x00801000;

// `testAnchor` hands this out anew whenever it is called, so a test changes it between two
// `Update` calls to move or spoil the anchor.
ranks::BadgeAnchor g_anchor;
bool g_anchor_ok = true;

// Fills `anchor` even when it returns false, so in the failing case the numbers are good and the
// result alone must stop the badges.
bool testAnchor(ranks::BadgeAnchor& anchor) {
    anchor = g_anchor;
    return g_anchor_ok;
}

// Builds the 24 bytes that hold a PNG's size: the 8-byte signature, the chunk length 13, "IHDR",
// then width and height with the high byte first. A width of 96 becomes 00 00 00 60. The length 16
// must be given, because the literal holds zero bytes that would otherwise end the string.
std::string pngHeader(uint32_t width, uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t word : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>(word >> shift & 0xFF));
        }
    }
    // The tail makes the data longer than the header, so `substr(0, 23)` in the tests cuts the
    // height one byte short.
    return bytes + "rest of the file";
}

class RanksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("brux-ranks-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        folder_ = root_ / "ranks";
        fs::create_directories(folder_);
        write("square", pngHeader(32, 32));
        write("wide", pngHeader(96, 32));
        // Four files and a folder that must give no badge, each for one reason: this one ends a
        // byte before the height does.
        write("short", pngHeader(96, 32).substr(0, 23));
        // A good size behind JPEG start bytes, so neither the .png ending nor the size field is
        // enough.
        write("jpeg", "\xFF\xD8\xFF\xE0" + pngHeader(32, 32).substr(4));
        // One more than 16383, the largest side that is accepted.
        write("huge", pngHeader(16384, 32));
        // The name fits a badge but belongs to a directory, so finding the path is not enough.
        fs::create_directories(folder_ / "folder.png");
        ::setenv("BRUX_RANKS_DIR", folder_.c_str(), 1);
        g_anchor = {};
        // The timer spans 254 to 386, centred on 320 of the 640 units. Badges are 46 high and
        // `top` is where they end: 60 - 46 gives the upper edge of 14 that the tests expect.
        g_anchor.width = 640;
        g_anchor.timerLeft = 254;
        g_anchor.timerRight = 386;
        g_anchor.top = 60;
        g_anchor.size = 46;
        g_anchor.timerTextures = {0x00805000, TIMER_TEXTURE, 0, 0};
        g_anchor_ok = true;
        // Other modules' lines are dropped so that tests can compare the whole list. The text is a
        // view, so it is copied into a string before the call ends.
        setLogSink([this](int, std::string_view text) {
            std::lock_guard guard(lock_);
            if (text.rfind("ranks:", 0) == 0) {
                lines_.emplace_back(text);
            }
        });
        // The reset comes after the variable and the sink are set, so the test's first `Update`
        // starts from this folder and its log lines are caught. A test that changes the variable
        // has to reset again.
        ranks::ResetForTests();
        ranks::Install(testAnchor);
    }
    void TearDown() override {
        ranks::ResetForTests();
        ::unsetenv("BRUX_RANKS_DIR");
        // The sink holds `this`, so it has to go before the fixture does.
        setLogSink({});
        fs::remove_all(root_);
    }
    void write(const std::string& rank, const std::string& bytes) {
        std::ofstream(folder_ / (rank + ".png"), std::ios::binary) << bytes;
    }
    // Empties the list as it returns it, so a second call gives only the lines logged since.
    std::vector<std::string> takeLines() {
        std::lock_guard guard(lock_);
        return std::exchange(lines_, {});
    }
    // How many square units span the screen's width: 640 at 4:3, and 640 * 4 / 3 = 853.3333 on a
    // wide display. A 46-high square badge is therefore 46 wide at 4:3, but 46 * 640 / 853.3333 =
    // 34.5 on a wide display, where the picture is stretched sideways.
    static float units() { return isWideDisplay() ? 853.3333f : 640.0f; }

    fs::path root_;
    fs::path folder_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(RankNames, OnlyShortLowerCaseNamesStay) {
    // A name that breaks a rule becomes empty as a whole; it is not lowered, trimmed or shortened.
    // The limit lies between 32 and 33 characters, and a dash needs something beside it.
    const std::pair<std::string, std::string> cases[] = {
        {"gold-2", "gold-2"},
        {"Gold", ""},
        {"a b", ""},
        {"-", ""},
        {"", ""},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), ""},
        {"../x", ""},
        {"9", "9"},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(ranks::CleanName(name), want) << name;
    }
}

TEST(RankNames, TheLinksRanksAreStoredCleaned) {
    ranks::SetRanks("gold", "Silver");
    std::string p1, p2;
    ranks::GetRanks(p1, p2);
    EXPECT_EQ(p1, "gold");
    EXPECT_EQ(p2, "");
    // This test runs without the fixture, so it clears the process-wide ranks itself.
    ranks::SetRanks("", "");
}

TEST(RankNames, ThePngHeaderGivesTheAspect) {
    // An aspect of 0 means the header is no use. The cases stand on both sides of the limits:
    // 16383 passes and 16384 does not, a side of 0 fails before any division, and one changed
    // signature byte is enough to refuse the data.
    const struct {
        std::string bytes;
        float aspect;
    } cases[] = {
        {pngHeader(32, 32), 1.0f},
        {pngHeader(96, 32), 3.0f},
        {pngHeader(16383, 1), 16383.0f},
        {pngHeader(0, 32), 0.0f},
        {pngHeader(32, 16384), 0.0f},
        {pngHeader(32, 32).substr(0, 23), 0.0f},
        {"\x89PNX" + pngHeader(1, 1).substr(4), 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(
            ranks::PngAspect(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
            c.aspect);
    }
}

TEST_F(RanksTest, BadgesStandBesideTheTimerAndAWideOneIsCappedAt2Point4) {
    ranks::SetRanks("square", "wide");
    ranks::Update(1);
    const ranks::BadgeFrame frame = ranks::CopyFrame();
    // Pictures are numbered from 256 in the order they are first needed, not by rank name.
    EXPECT_EQ(frame.pictures[0], 256);
    EXPECT_EQ(frame.pictures[1], 257);
    const float square = 46 * 640 / units();
    EXPECT_FLOAT_EQ(frame.rects[0][0], 254 - square);
    EXPECT_FLOAT_EQ(frame.rects[0][1], 14);
    EXPECT_FLOAT_EQ(frame.rects[0][2], 254);
    EXPECT_FLOAT_EQ(frame.rects[0][3], 60);
    // At full height a 3:1 badge would be 138 wide. The cap is 2.4 * 46 = 110.4, so the height
    // drops to 110.4 / 3 = 36.8 and the upper edge to 60 - 36.8 = 23.2, while the lower edge stays
    // at 60.
    const float low = 2.4f * 46 / 3; // capped: lower than the size
    EXPECT_FLOAT_EQ(frame.rects[1][0], 386);
    EXPECT_FLOAT_EQ(frame.rects[1][1], 60 - low);
    EXPECT_FLOAT_EQ(frame.rects[1][2], 386 + 3 * low * 640 / units());
    EXPECT_EQ(gpu::PictureFile(256).value(), folder_ / "square.png");
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(lines.back(), "ranks: P1 square, P2 wide beside the timer");

    // Both plates start inside the badges and are pushed out past them with a gap of 6. At 4:3 the
    // left one goes from 300 to 254 - 46 - 6 = 202.
    float left = 300, right = 340;
    ranks::FitNamePlates(left, right);
    EXPECT_FLOAT_EQ(left, 254 - square - 6);
    EXPECT_FLOAT_EQ(right, 386 + 3 * low * 640 / units() + 6);
}

TEST_F(RanksTest, NamesWithoutABadgeAreLoggedOnceAndBadNamesNotAtAll) {
    const std::string names[] = {"short", "jpeg", "huge", "folder", "missing"};
    // The second round asks for the same names again and must add no lines. "Gold", "a b" and the
    // 33 letters clean to an empty rank, which counts as no rank and not as a missing badge.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& name : names) {
            ranks::SetRanks(name, "Gold");
            ranks::Update(1);
            EXPECT_EQ(ranks::CopyFrame().pictures[0], 0) << name;
        }
        ranks::SetRanks("a b", std::string(33, 'a'));
        ranks::Update(1);
    }
    std::vector<std::string> want = {"ranks: badges from " + folder_.string()};
    for (const std::string& name : names) {
        want.push_back("ranks: no badge for " + name);
    }
    EXPECT_EQ(takeLines(), want);
}

TEST_F(RanksTest, TheSameRankOnBothSidesIsOnePicture) {
    ranks::SetRanks("square", "square");
    ranks::Update(1);
    // A second update must keep the number and not load the picture again under a new one.
    ranks::Update(2);
    const ranks::BadgeFrame frame = ranks::CopyFrame();
    EXPECT_EQ(frame.pictures[0], 256);
    EXPECT_EQ(frame.pictures[1], 256);
}

TEST_F(RanksTest, ASymlinkedFolderIsRefused) {
    const fs::path link = root_ / "linked";
    fs::create_directory_symlink(folder_, link);
    ::setenv("BRUX_RANKS_DIR", link.c_str(), 1);
    ranks::ResetForTests();
    ranks::SetRanks("square", "");
    ranks::Update(1);
    EXPECT_EQ(ranks::CopyFrame().pictures[0], 0);
    const std::vector<std::string> lines = takeLines();
    ASSERT_FALSE(lines.empty());
    // Some line has to be logged, but it may not announce the linked folder as the source of the
    // badges.
    EXPECT_EQ(lines.front().find("ranks: badges from " + link.string()), std::string::npos);
}

TEST_F(RanksTest, AnUnusableAnchorDrawsNothing) {
    ranks::SetRanks("square", "wide");
    // Each round spoils one thing and restores the other two: the callback's result, then a width
    // of 319, one below the 320 that the filter test uses with success, then a size of 0.
    for (int unusable = 0; unusable < 3; ++unusable) {
        g_anchor_ok = unusable != 0;
        g_anchor.width = unusable == 1 ? 319 : 640;
        g_anchor.size = unusable == 2 ? 0 : 46;
        ranks::Update(1);
        EXPECT_EQ(ranks::CopyFrame().pictures[0], 0) << unusable;
    }
}

TEST_F(RanksTest, TheTestRanksShowOnlyWhileTheLinkGaveNone) {
    ::setenv("TQT_TEST_RANKS", "wide|square", 1);
    ::setenv("TQT_TEST_RANK_SIZE", "20", 1);
    ranks::Update(1);
    ranks::BadgeFrame frame = ranks::CopyFrame();
    EXPECT_EQ(frame.pictures[0], 256);
    EXPECT_EQ(frame.pictures[1], 257);
    EXPECT_FLOAT_EQ(frame.rects[1][1], 40); // the size from the variable, not the anchor's
    // One rank from the link turns the test ranks off for both sides, so player 1 shows nothing
    // instead of falling back to "wide". "square" keeps the number 257 from its first use.
    ranks::SetRanks("", "square");
    ranks::Update(2);
    frame = ranks::CopyFrame();
    EXPECT_EQ(frame.pictures[0], 0);
    EXPECT_EQ(frame.pictures[1], 257);
    ::unsetenv("TQT_TEST_RANKS");
    ::unsetenv("TQT_TEST_RANK_SIZE");
}

TEST_F(RanksTest, TheFilterDrawsOncePerFrameAtTheFirstTimerQuadScaled) {
    gpu::testing::CallLogBackend backend;
    ASSERT_TRUE(gpu::SetRenderer(&backend));
    g_anchor.width = 320; // a 640 x 480 target: twice across, once down
    g_anchor.timerLeft = 100;
    ranks::SetRanks("square", "");
    ranks::Update(1);
    gpu::DeviceState state;
    struct Draw {
        uint32_t primitive, count, texture;
    };
    // The first four differ from the wanted draw in texture, primitive or count; the last two both
    // match. One picture over all six shows that the repeat adds none within a frame.
    const Draw draws[] = {{8, 4, 0},
                          {8, 4, 0x00999000},
                          {5, 4, TIMER_TEXTURE},
                          {8, 8, TIMER_TEXTURE},
                          {8, 4, TIMER_TEXTURE},
                          {8, 4, TIMER_TEXTURE}};
    size_t pictures = 0;
    std::vector<float> corners;
    for (const Draw& d : draws) {
        state.textures[0] = d.texture;
        EXPECT_EQ(ranks::DrawFilter(state, d.primitive, d.count, nullptr, 0), 0);
    }
    for (const gpu::testing::Call& call : backend.calls) {
        if (call.name == "Draw" && call.args.at(0) == gpu::USER_PICTURE_PRIMITIVE) {
            ++pictures;
            EXPECT_EQ(call.args.at(1), 256u);
            corners.resize(4);
            // The payload starts with four floats: left, top, right and bottom, in pixels of the
            // target.
            std::memcpy(corners.data(), call.bytes.data(), 16);
        }
    }
    // Taken out before the `ASSERT` below, which can leave the function while the renderer still
    // points at this local backend.
    gpu::TakeRenderer();
    ASSERT_EQ(pictures, 1u);
    // At 4:3 the badge is 46 * 320 / 640 = 23 units wide, so its left edge is (100 - 23) * 2 = 154
    // pixels and its right edge 200. The heights stay as they are because the vertical scale is 1.
    const float wb = 46 * 320 / units();
    EXPECT_FLOAT_EQ(corners[0], (100 - wb) * 2);
    EXPECT_FLOAT_EQ(corners[1], 14);
    EXPECT_FLOAT_EQ(corners[2], 200);
    EXPECT_FLOAT_EQ(corners[3], 60);
}

} // namespace
