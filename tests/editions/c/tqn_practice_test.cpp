// TQN started for practice in a window on the X display, as a player plays it: the pad script
// picks both fighters, F3 captures the frame with the frame-data and recordings windows as the
// reference shows them, F9 records the dummy driven by player 1's pad, F9 again saves the
// recording, and F10 has edition C's record dummy play it back.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/editions/c/tqn_game.h"
#include "tests/editions/window_keys.h"
#include "tests/needs_environment.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;

using window_keys::eventually;
using window_keys::findWindow;
using window_keys::pressKey;

TEST(TqnPracticeWindow, TQNRecordsTheDummyWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    tqn_game::Game game;
    two_games::Processes processes;
    // Player 1 picks both fighters, then jabs twice a second, out of the dummy's reach: while
    // the dummy is recorded its jabs are the dummy's.
    std::ostringstream script;
    script
        << "BRUX_TRAINING=1 TQN_FRAMEDATA_DUMMY=1 XBE_CAPTURE_DIR=captures TQN_INPUT=0.5:A,1.2:A";
    for (int half = 8; half < 120; ++half) {
        script << "," << half / 2.0 << ":A";
    }
    processes.pids = {game.spawn(script.str(), false)};
    const auto logShows = [&](const char* text) {
        return game.log().find(text) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return logShows("dbg: game: fight set up"); }, 60s)) << game.log();
    Window window = 0;
    ASSERT_TRUE(eventually(
        [&] { return (window = findWindow(display, "Tessik Quorl: Ulmora")) != 0; }, 10s));
    std::this_thread::sleep_for(1s);
    pressKey(display, window, XK_F3);
    ASSERT_TRUE(eventually([&] { return logShows("d3d12: frame captured to "); }, 20s))
        << game.log();
    pressKey(display, window, XK_F9);
    ASSERT_TRUE(
        eventually([&] { return logShows("record: recording slot 1, the dummy faces "); }, 10s))
        << game.log();
    ASSERT_TRUE(eventually([&] { return logShows("record: the recording starts"); }, 10s));
    std::this_thread::sleep_for(3s);
    pressKey(display, window, XK_F9);
    ASSERT_TRUE(eventually([&] { return logShows("record: slot 1 holds "); }, 10s)) << game.log();
    pressKey(display, window, XK_F10);
    ASSERT_TRUE(eventually([&] { return logShows("record: playing slot 1, once"); }, 10s))
        << game.log();
    ASSERT_TRUE(eventually(
        [&] { return logShows("record: playback stopped (the sequence is over)"); }, 30s))
        << game.log();
    XCloseDisplay(display);

    // The dummy attacked as player 1's pad drove it, and again, as far apart, as the recording
    // played; never before.
    const std::string log = game.log();
    const auto attacks = [&](const char* from, const char* to) {
        static const std::regex attack("dbg: game: the dummy attacks at frame ([0-9]+)");
        const size_t begin = log.find(from), end = log.find(to, begin);
        std::vector<uint32_t> gaps;
        uint32_t first = 0;
        if (begin == std::string::npos || end == std::string::npos) {
            return gaps;
        }
        for (std::sregex_iterator at(log.begin() + begin, log.begin() + end, attack), last;
             at != last; ++at) {
            const auto frame = static_cast<uint32_t>(std::stoul((*at).str(1)));
            first = gaps.empty() ? frame : first;
            gaps.push_back(frame - first);
        }
        return gaps;
    };
    EXPECT_EQ(log.find("dbg: game: the dummy attacks"),
              log.find("dbg: game: the dummy attacks", log.find("record: the recording starts")))
        << log;
    const std::vector<uint32_t> recorded =
        attacks("record: the recording starts", "record: slot 1 holds ");
    std::vector<uint32_t> played =
        attacks("record: playing slot 1, once", "record: playback stopped (the sequence is over)");
    ASSERT_GE(recorded.size(), 2u) << log;
    ASSERT_GE(played.size(), 2u) << log;
    // An attack pressed in the recording's last frames is active after its end.
    played.resize(std::min(played.size(), recorded.size()));
    EXPECT_EQ(played, std::vector<uint32_t>(recorded.begin(), recorded.begin() + played.size()))
        << log;

    // The recording was saved under the dummy's name, in the recordings' format.
    const std::string file = readText(game.path("practice") / "TQN-n08.rec");
    ASSERT_GE(file.size(), 12u) << log;
    EXPECT_EQ(file.substr(0, 8), "VAZARIR2");

    // The frame before the recording: the recordings' window and the frame data's lines over
    // the fight; the fighters' rows may stand a frame apart from the reference's.
    std::filesystem::path folder;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(game.path("captures"), error)) {
        folder = entry.path();
    }
    ASSERT_FALSE(folder.empty());
    const std::string picture = readText(folder / "window.bmp");
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / "tqn-practice-window.bmp",
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqn/practice.png");
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 240, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqn/practice.png; " << folder;
}

} // namespace
