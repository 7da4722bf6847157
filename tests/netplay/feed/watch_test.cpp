// Two TQT play a match with a spectator feed each; a relay in the test takes both feeds and
// hands their records to a third TQT that watches. The watcher's netplay log must tell the same
// game state as the players' for every frame it ran.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fixtures/title/tqt_install.h"
#include "tests/netplay/feed/feed_relay.h"

namespace {

using namespace feed_test;

// Frame -> the game-state text of a netplay log line (what follows "rand <n> ").
std::map<uint32_t, std::string> states(const std::string& log) {
    std::map<uint32_t, std::string> by_frame;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t rand = line.find(" rand ");
        const size_t state = rand == std::string::npos ? rand : line.find(' ', rand + 6);
        if (state != std::string::npos) {
            by_frame[static_cast<uint32_t>(std::stoul(line))] = line.substr(state + 1);
        }
    }
    return by_frame;
}

void watchAMatch(uint32_t hold_frames) {
    WatchedMatch match(hold_frames, 600);
    const TqtInstall& zero = match.zero;
    const TqtInstall& watcher = match.watcher;
    const Relay& relay = match.relay;
    Processes& processes = match.processes;
    ASSERT_TRUE(processes.waitAll(300s)) << zero.log() << watcher.log();
    const std::string log = watcher.log();
    EXPECT_NE(log.find("netplay: watching, both players' inputs from the feed at 127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("netplay: watching match 1"), std::string::npos) << log;
    EXPECT_NE(log.find(": the match is over"), std::string::npos) << log;
    EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
    if (hold_frames >= 200) {
        EXPECT_NE(log.find("frames behind the players: catching up unseen"), std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: caught up with the players in "), std::string::npos) << log;
    }
    const auto watched = states(readFileText(watcher.folder.path / "net.log"));
    const auto played = states(readFileText(zero.folder.path / "net.log"));
    EXPECT_EQ(watched.size(), played.size());
    size_t compared = 0;
    for (const auto& [frame, state] : watched) {
        const auto other = played.find(frame);
        ASSERT_NE(other, played.end()) << "frame " << frame;
        ASSERT_EQ(state, other->second) << "frame " << frame;
        ++compared;
    }
    EXPECT_GT(relay.records.load(), 100u);
    EXPECT_EQ(compared, watched.size());
}

TEST(WatchFromTheFeed, TheWatcherRunsTheSameGameAsThePlayers) {
    watchAMatch(0);
}

TEST(WatchFromTheFeed, AWatcherTwoHundredFramesLateCatchesUpUnseen) {
    watchAMatch(200);
}

} // namespace
