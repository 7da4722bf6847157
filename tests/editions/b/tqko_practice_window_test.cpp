// TQKO started for practice in a window on the X display, as a player plays it, through edition
// B's window callback: the pad script picks both fighters and jabs the dummy, F3 captures the
// frame with the frame data's window as the reference shows it, F9 records the dummy driven by
// player 1's pad, F9 again saves the recording, and F10 has the record dummy play it back.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "tests/editions/fixture_game.h"
#include "tests/editions/practice_window.h"
#include "tests/needs_environment.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;

using practice_window::eventually;
using practice_window::findWindow;
using practice_window::pressKey;

TEST(TqkoPracticeWindow, TQKOMeasuresTheDummyRecordsItWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const fixture_game_test::Game game("TQKO");
    two_games::Processes processes;
    // Player 1 picks both fighters and jabs the dummy, then walks left and jabs while the dummy
    // is recorded.
    processes.pids = {game.spawn("BRUX_TRAINING=1 TQKO_FRAMEDATA_DUMMY=1 XBE_CAPTURE_DIR=captures "
                                 "TQKO_INPUT=0.5:A,1.2:A,2.5:A,3:RIGHT:1,4.5:A,6:LEFT:0.6,7:A",
                                 false)};
    const auto logShows = [&](const char* text) {
        return game.log().find(text) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return logShows("dbg: game: fight set up"); }, 60s)) << game.log();
    ASSERT_TRUE(eventually([&] { return logShows("framedata: KO"); }, 20s)) << game.log();
    Window window = 0;
    ASSERT_TRUE(eventually(
        [&] { return (window = findWindow(display, "Tessik Quorl: Kestrin Ovar")) != 0; }, 10s));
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
    std::string file;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(game.path("practice"), error)) {
        if (entry.path().extension() == ".rec") {
            file = readText(entry.path());
        }
    }
    ASSERT_GE(file.size(), 12u) << game.log();
    EXPECT_EQ(file.substr(0, 8), "VAZARIR2");

    // The frame before the recording: the frame data's lines over the fight; the fighters' rows
    // may stand a frame apart from the reference's.
    std::filesystem::path folder;
    for (const auto& entry : std::filesystem::directory_iterator(game.path("captures"), error)) {
        folder = entry.path();
    }
    ASSERT_FALSE(folder.empty());
    const std::string picture = readText(folder / "window.bmp");
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / "tqko-practice-window.bmp",
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqko/practice.png");
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 240, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqko/practice.png; " << folder;
}

} // namespace
