// TQN started for practice in a window on the X display, as a player plays it: the pad script
// picks both fighters, F3 captures the frame with the frame-data and recordings windows as the
// reference shows them, F9 records the dummy driven by player 1's pad, F9 again saves the
// recording, and F10 has edition C's record dummy play it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/editions/c/tqn_game.h"
#include "tests/editions/window_keys.h"
#include "tests/needs_environment.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;

TEST(TqnPracticeWindow, TQNRecordsTheDummyWithF9AndPlaysItBackWithF10) {
    const char* name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(name != nullptr && *name != 0, "X display");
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
    window_keys::recordAndPlayBack("Tessik Quorl: Ulmora", [&] { return game.log(); });
    ASSERT_FALSE(HasFatalFailure());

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
    window_keys::expectCaptureLike(game.path("captures"), "tests/fixtures/game/tqn/practice.png",
                                   "tqn-practice-window.bmp", 240, 372);
}

} // namespace
