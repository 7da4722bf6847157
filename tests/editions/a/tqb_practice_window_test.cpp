// TQB started for practice in a window on the X display, as a player plays it: the pad script
// picks both fighters, F3 captures the frame with the frame-data and recordings windows as the
// reference shows them, F9 records the dummy driven by player 1's pad, F9 again saves the
// recording, and F10 has the record dummy play it back.

#include <gtest/gtest.h>

#include "tests/editions/a/tqb_game.h"
#include "tests/editions/window_keys.h"
#include "tests/needs_environment.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;

TEST(TqbPracticeWindow, TQBRecordsTheDummyWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
    tqb_game::Game game;
    two_games::Processes processes;
    // Player 1 picks both fighters, and walks left and jabs while the dummy is recorded.
    processes.pids = {game.spawn("BRUX_TRAINING=1 TQB_FRAMEDATA_DUMMY=1 XBE_CAPTURE_DIR=captures "
                                 "TQB_INPUT=0.5:A,1.2:A,4:LEFT:0.6,5:A",
                                 false)};
    window_keys::recordAndPlayBack("Tessik Quorl: Brevane", [&] { return game.log(); });
    ASSERT_FALSE(HasFatalFailure());

    // The recording was saved under the dummy's name, in the recordings' format.
    const std::string file = readText(game.path("practice") / "TQB-b08.rec");
    ASSERT_GE(file.size(), 12u) << game.log();
    EXPECT_EQ(file.substr(0, 8), "VAZARIR2");

    // The frame before the recording: the recordings' window and the frame data's lines over
    // the fight; the fighters' rows may stand a frame apart from the reference's.
    window_keys::expectCaptureLike(game.path("captures"), "tests/fixtures/game/tqb/practice.png",
                                   "tqb-practice-window.bmp", 240, 372);
}

} // namespace
