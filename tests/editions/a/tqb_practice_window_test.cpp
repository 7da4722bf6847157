// TQB started for practice in a window on the X display, as a player plays it: the pad script
// picks both fighters, F3 captures the frame with the frame-data and recordings windows as the
// reference shows them, F9 records the dummy driven by player 1's pad, F9 again saves the
// recording, and F10 has the record dummy play it back.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "tests/editions/a/tqb_game.h"
#include "tests/editions/window_keys.h"
#include "tests/needs_environment.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;

using window_keys::eventually;
using window_keys::findWindow;
using window_keys::pressKey;

TEST(TqbPracticeWindow, TQBRecordsTheDummyWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    tqb_game::Game game;
    two_games::Processes processes;
    // Player 1 picks both fighters, and walks left and jabs while the dummy is recorded.
    processes.pids = {game.spawn("BRUX_TRAINING=1 TQB_FRAMEDATA_DUMMY=1 XBE_CAPTURE_DIR=captures "
                                 "TQB_INPUT=0.5:A,1.2:A,4:LEFT:0.6,5:A",
                                 false)};
    const auto logShows = [&](const char* text) {
        return game.log().find(text) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return logShows("dbg: game: fight set up"); }, 60s)) << game.log();
    Window window = 0;
    ASSERT_TRUE(eventually(
        [&] { return (window = findWindow(display, "Tessik Quorl: Brevane")) != 0; }, 10s));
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

    // The recording was saved under the dummy's name, in the recordings' format.
    const std::string file = readText(game.path("practice") / "TQB-b08.rec");
    ASSERT_GE(file.size(), 12u) << game.log();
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
    std::filesystem::copy_file(folder / "window.bmp", kept / "tqb-practice-window.bmp",
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqb/practice.png");
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 240, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqb/practice.png; " << folder;
}

} // namespace
