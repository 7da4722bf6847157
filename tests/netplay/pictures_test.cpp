// The test title's match draws every frame. Two TQT play it with rollback over a bad loopback
// network and a third watches it through the feed; all three capture the same frames, and the
// pictures must be byte for byte the same (lavapipe draws alike, so a difference is a desync of
// what is drawn). The statistics lines count one present for each frame shown and none for a
// frame run again; the frame number the title draws shows the picture is the current frame's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "tests/netplay/feed/feed_relay.h"
#include "tests/netplay/two_games.h"

namespace {

namespace fs = std::filesystem;
using namespace two_games;

const std::string CAPTURES = " XBE_CAPTURE_DIR=captures TQT_TITLE_PACED=1";

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The captures of an install by the match frame in their folder's name ("<time>_frame<N>").
std::map<uint32_t, fs::path> capturesOf(const TqtInstall& install) {
    std::map<uint32_t, fs::path> found;
    static const std::regex name("[0-9]{6}_frame([0-9]+)");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "captures", error)) {
        std::smatch match;
        const std::string folder = entry.path().filename().string();
        if (std::regex_match(folder, match, name)) {
            found[static_cast<uint32_t>(std::stoul(match[1]))] = entry.path();
        }
    }
    return found;
}

// The frame number the title draws as a row of 16 blocks (its low bit on the right) near the
// bottom of a 640x480 picture; -1 when the file is no such picture.
int64_t drawnFrame(const std::string& bmp) {
    constexpr uint32_t WIDTH = 640, HEIGHT = 480, HEADER = 54;
    if (bmp.size() != HEADER + WIDTH * HEIGHT * 4) {
        return -1;
    }
    int64_t frame = 0;
    for (uint32_t bit = 0; bit < 16; ++bit) {
        const uint32_t x = 320 + 14 * (7 - bit) + 6, y = 466;
        const auto red = static_cast<uint8_t>(bmp[HEADER + (y * WIDTH + x) * 4 + 2]);
        frame |= int64_t{red > 0x80} << bit;
    }
    return frame;
}

struct SwapCounts {
    uint32_t frame, again, presents, not_drawn, strays;
};

// The statistics lines: frame, frames run again, presents, frames not drawn and stray draws.
std::vector<SwapCounts> swapCounts(const std::string& log) {
    std::vector<SwapCounts> found;
    static const std::regex line("netplay: frame ([0-9]+): [0-9]+ rollbacks, ([0-9]+) frames run "
                                 "again .*; ([0-9]+) presents, ([0-9]+) frames not drawn, "
                                 "([0-9]+) stray draws");
    for (std::sregex_iterator at(log.begin(), log.end(), line), end; at != end; ++at) {
        SwapCounts counts{};
        uint32_t* fields[] = {&counts.frame, &counts.again, &counts.presents, &counts.not_drawn,
                              &counts.strays};
        for (size_t i = 0; i < 5; ++i) {
            *fields[i] = static_cast<uint32_t>(std::stoul((*at)[i + 1]));
        }
        found.push_back(counts);
    }
    return found;
}

// A player's log: rollbacks were made, every frame shown was presented once and every frame run
// again was swapped unseen, and no draw came between a swap and the next frame's top.
void expectCountedSwaps(const std::string& log) {
    const auto counts = swapCounts(log);
    ASSERT_FALSE(counts.empty()) << log;
    for (const SwapCounts& c : counts) {
        EXPECT_EQ(c.presents, c.frame) << log;
        EXPECT_EQ(c.not_drawn, c.again) << log;
        EXPECT_EQ(c.strays, 0u) << log;
    }
    EXPECT_GT(counts.back().again, 0u) << log;
    EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
}

// The pictures of one capture: the frame recorded and the 20 frames shown after it, each
// showing its own frame number; returns the recorded one's.
int64_t expectFollowingFrames(const fs::path& capture) {
    const int64_t first = drawnFrame(bytesOf(capture / "final.bmp"));
    EXPECT_GT(first, 0) << capture;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "next_%02d.bmp", i);
        EXPECT_EQ(drawnFrame(bytesOf(capture / name)), first + 1 + i) << capture / name;
    }
    return first;
}

TEST(MatchPictures, TwoPlayersAndAWatcherCaptureTheSamePictures) {
    const uint32_t frames[] = {301, 601, 901};
    feed_test::WatchedMatch match(0, 960,
                                  "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 "
                                  "TQT_NET_CAPTURE_AT=300,600,900" +
                                      CAPTURES);
    ASSERT_TRUE(match.processes.waitAll(400s)) << match.zero.log() << match.watcher.log();
    for (const TqtInstall* player : {&match.zero, &match.one}) {
        expectCountedSwaps(player->log());
    }
    const std::string watched = match.watcher.log();
    EXPECT_NE(watched.find("netplay: watching match 1"), std::string::npos) << watched;
    EXPECT_EQ(watched.find("DESYNC"), std::string::npos) << watched;
    const TqtInstall* installs[] = {&match.zero, &match.one, &match.watcher};
    std::vector<std::map<uint32_t, fs::path>> captures;
    for (const TqtInstall* install : installs) {
        captures.push_back(capturesOf(*install));
    }
    int64_t previous = -1;
    for (uint32_t frame : frames) {
        std::vector<std::string> pictures;
        for (size_t i = 0; i < captures.size(); ++i) {
            ASSERT_TRUE(captures[i].count(frame)) << "frame " << frame << " of " << i << "\n"
                                                  << installs[i]->log();
            pictures.push_back(bytesOf(captures[i].at(frame) / "final.bmp"));
        }
        EXPECT_EQ(pictures[0], pictures[1]) << "frame " << frame;
        EXPECT_EQ(pictures[0], pictures[2]) << "frame " << frame;
        const int64_t drawn = expectFollowingFrames(captures[0].at(frame));
        if (previous >= 0) {
            EXPECT_EQ(drawn - previous, 300);
        }
        previous = drawn;
    }
}

// Long lag makes deep rollbacks; every picture of the capture shows the frame it belongs to.
TEST(MatchPictures, DeepRollbacksPresentOnlyTheFramesShown) {
    Side zero, one;
    const std::string extra = "TQT_NET_LAG=150 TQT_NET_JITTER=60 TQT_NET_LOSS=10 "
                              "TQT_TITLE_MATCH=700 TQT_NET_CAPTURE_AT=300,600" +
                              CAPTURES;
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(200s)) << zero.install.log() << one.install.log();
    static const std::regex deepest("\\(deepest ([0-9]+),");
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        expectCountedSwaps(log);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, deepest)) << log;
        EXPECT_GE(std::stoul(match[1]), 6u) << log;
        const auto captures = capturesOf(side->install);
        ASSERT_EQ(captures.size(), 2u) << log;
        for (const auto& [frame, folder] : captures) {
            expectFollowingFrames(folder);
        }
    }
}

// Each frame starts with many whole-screen draws, so the render thread is still at work on them
// when a rollback restores the pages (run under the thread and address checkers too): the
// frames recorded and shown are whole, the same on both sides, each its own frame's picture.
TEST(MatchPictures, RestoresWhileTheRendererIsBusyLeaveEveryPictureWhole) {
    Side zero, one;
    const std::string extra = "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 "
                              "TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1 TQT_TITLE_HEAVY_DRAW=16 "
                              "TQT_NET_CAPTURE_AT=300" +
                              CAPTURES;
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(300s)) << zero.install.log() << one.install.log();
    std::vector<std::string> pictures;
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_GT(count(side->netLog(), " again "), 0u);
        const auto captures = capturesOf(side->install);
        ASSERT_TRUE(captures.count(301)) << log;
        expectFollowingFrames(captures.at(301));
        pictures.push_back(bytesOf(captures.at(301) / "final.bmp"));
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

// A capture folder that cannot be made (a file stands in its place): one clear line, and the
// match plays on to its end.
TEST(MatchPictures, AnUnwritableCaptureFolderGetsALineAndTheMatchGoesOn) {
    Side zero, one;
    for (const Side* side : {&zero, &one}) {
        std::ofstream(side->install.folder.path / "captures") << "a file, not a folder";
    }
    const std::string extra =
        "TQT_NET_LAG=30 TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1 TQT_NET_CAPTURE_AT=200" + CAPTURES;
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("netplay: capture asked at frame 200"), std::string::npos) << log;
        EXPECT_NE(log.find("capture: the capture folder "), std::string::npos) << log;
        EXPECT_NE(log.find(" cannot be written ("), std::string::npos) << log;
        EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
    }
}

} // namespace
