// TQKO started for practice in a window on the X display, as a player plays it, through edition
// B's window callback: the pad script picks both fighters and jabs the dummy, the frame data
// measures it, F3 captures the frame with the frame data's window as the reference shows it, F9
// records the dummy driven by player 1's pad, F9 again saves the recording, and F10 has the
// record dummy play it back.

#include <gtest/gtest.h>

#include "tests/editions/fixture_game.h"
#include "tests/editions/window_keys.h"
#include "tests/needs_environment.h"

namespace {

using namespace std::chrono_literals;

TEST(TqkoPracticeWindow, TQKOMeasuresTheDummyRecordsItWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
    const fixture_game_test::Game game("TQKO");
    two_games::Processes processes;
    // Player 1 picks both fighters and jabs the dummy, then walks left and jabs while the dummy
    // is recorded.
    processes.pids = {game.spawn("BRUX_TRAINING=1 TQKO_FRAMEDATA_DUMMY=1 XBE_CAPTURE_DIR=captures "
                                 "TQKO_INPUT=0.5:A,1.2:A,2.5:A,3:RIGHT:1,4.5:A,6:LEFT:0.6,7:A",
                                 false)};
    ASSERT_TRUE(window_keys::eventually(
        [&] { return game.log().find("framedata: KO") != std::string::npos; }, 80s))
        << game.log();
    window_keys::recordAndPlayBack("Tessik Quorl: Kestrin Ovar", [&] { return game.log(); });
    ASSERT_FALSE(HasFatalFailure());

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

    // The frame before the recording: the recordings' window and the frame data's lines over
    // the fight; the fighters' rows may stand a frame apart from the reference's.
    window_keys::expectCaptureLike(game.path("captures"), "tests/fixtures/game/tqko/practice.png",
                                   "tqko-practice-window.bmp", 240, 372);
}

} // namespace
