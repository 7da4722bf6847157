// Plays the launcher against a real TQT: commands go into the command file, and every line the
// status file shows is recorded in order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/tqt_install.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Kills the game a failed assertion left running.
struct Reaper {
    pid_t pid;
    const bool* ended;
    ~Reaper() {
        if (!*ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The start line as the launcher writes it for an offline game (no remote): a seed above 2^32,
// best of five, a fighter with an extra number and one named by its catalogue id.
const std::string OFFLINE_START =
    "start game=tqb mode=quorl side=1 local_port=7001 remote= delay=2 seed=1234567890123 "
    "p1=12.3 p2=b07 rounds=5 ranked=1 traps=0 match=m1 p1_name=Ann p2_name=Bo "
    "p1_rank=grand-master p2_rank=-";

TEST(LinkWithTqt, StartRematchParkAndQuitGiveTheStatusSequence) {
    TqtInstall install;
    FakeLauncher launcher(install.folder.path);
    const pid_t pid = install.spawn(launcher.env() + " TQT_TITLE_MATCH=90");
    ASSERT_NE(pid, 0);
    const Reaper reaper{pid, &launcher.ended};

    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << joined(launcher.seen) << install.log();
    launcher.send(OFFLINE_START);
    ASSERT_TRUE(launcher.waitFor("result ", " match=m1", pid, 30s))
        << joined(launcher.seen) << install.log();
    launcher.send("rematch match=m2 seed=10");
    ASSERT_TRUE(launcher.waitFor("result ", " match=m2", pid, 30s))
        << joined(launcher.seen) << install.log();
    launcher.send("park");
    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 30s)) << joined(launcher.seen);
    launcher.send("quit");
    EXPECT_FALSE(launcher.waitFor("never", "", pid, 30s));
    ASSERT_TRUE(launcher.ended) << joined(launcher.seen);
    EXPECT_TRUE(WIFEXITED(launcher.exit_status) && WEXITSTATUS(launcher.exit_status) == 0);

    // Offline only P1 has a pad (the autopilot's scripted one): P1 takes the three rounds of a
    // best of five, and the fighters are the start's.
    const std::vector<std::string> expected = {
        "booting",
        "ready",
        "starting match=m1",
        "in_match match=m1",
        "result winner=1 p1_rounds=3 p2_rounds=0 p1_char=12.3 p2_char=7 match=m1",
        "in_match match=m2",
        "result winner=1 p1_rounds=3 p2_rounds=0 p1_char=12.3 p2_char=7 match=m2",
        "ready",
        "quitting",
    };
    EXPECT_EQ(joined(launcher.seen), joined(expected));
    const std::string log = install.log();
    EXPECT_NE(log.find("link: start quorl (12.3 vs b07), match m1, offline, no death traps"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("link: back to the main menu"), std::string::npos) << log;
    // The taken file stays in place with the last command.
    EXPECT_EQ(readFileText(install.folder.path / "cmd.txt.taken"), "quit\n");
}

// Every refusal stays in the status file until the next command, between matches as during one.
TEST(LinkWithTqt, RefusedCommandsStayUntilTheNextCommand) {
    TqtInstall install;
    FakeLauncher launcher(install.folder.path);
    const pid_t pid = install.spawn(launcher.env() + " TQT_TITLE_MATCH=90");
    ASSERT_NE(pid, 0);
    const Reaper reaper{pid, &launcher.ended};
    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << install.log();
    const std::pair<std::string, std::string> cases[] = {
        {"", "error bad command "},
        {"dance now", "error bad command dance"},
        {"start mode=versus", "error bad command mode versus"},
        {"rematch", "error no match to repeat"},
        // The fighters picked in the game: the title's own.
        {"start game=tqb mode=quorl p1=- p2=- match=m1", "result "},
        {"start mode=chess", "error not at the hold point"},
        {"start mode=arcade", "error bad command mode arcade"},
        {"park", "ready"},
        {"start mode=practice", "in_match match=practice"},
        {"park", "ready"},
    };
    for (const auto& [command, answer] : cases) {
        launcher.send(command);
        EXPECT_TRUE(launcher.waitFor(answer, "", pid, 30s)) << command << "\n"
                                                            << joined(launcher.seen);
    }
    launcher.send("quit");
    EXPECT_FALSE(launcher.waitFor("never", "", pid, 30s));
    EXPECT_TRUE(launcher.ended);
    // No pass wrote over a refusal: each answer came straight after the one before.
    const std::vector<std::string> expected = {
        "booting",
        "ready",
        "error bad command ",
        "error bad command dance",
        "error bad command mode versus",
        "error no match to repeat",
        "starting match=m1",
        "in_match match=m1",
        "result winner=1 p1_rounds=2 p2_rounds=0 p1_char=0 p2_char=1 match=m1",
        "error not at the hold point",
        "error bad command mode arcade",
        "ready",
        "starting match=practice",
        "in_match match=practice",
        "ready",
        "quitting",
    };
    EXPECT_EQ(joined(launcher.seen), joined(expected));
}

// The display file of a running TQT: the start-up values given again change nothing, an edit
// changes the settings and volumes; the log goes where BRUX_LOG names it.
TEST(LinkWithTqt, DisplayFileEditsReachTheRunningGame) {
    TqtInstall install;
    FakeLauncher launcher(install.folder.path);
    const auto display = install.folder.path / "display.txt";
    const auto log_path = install.folder.path / "session" / "runtime.log";
    std::ofstream(display, std::ios::binary) << "mode=borderless\nvsync=1\nvolume_master=100\n";
    const pid_t pid =
        install.spawn(launcher.env() +
                      " TQT_TITLE_MATCH=90 BRUX_DISPLAY=borderless BRUX_VSYNC=1 "
                      "BRUX_VOLUME_MASTER=100 BRUX_VOLUME_MUSIC=80 BRUX_DISPLAY_FILE='" +
                      display.string() + "' BRUX_LOG='" + log_path.string() + "'");
    ASSERT_NE(pid, 0);
    const Reaper reaper{pid, &launcher.ended};
    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << readFileText(log_path);
    std::this_thread::sleep_for(600ms); // the watcher's first reading
    std::ofstream(display, std::ios::binary)
        << "mode=borderless\nvsync=0\nvolume_master=200\nvolume_music=-5\nresolution=1280x720\n";
    std::filesystem::last_write_time(display, std::filesystem::file_time_type::clock::now() + 2s);
    std::string log;
    const auto give_up = Clock::now() + 10s;
    while (Clock::now() < give_up &&
           (log = readFileText(log_path)).find("display: borderless 1280x720, from the launcher") ==
               std::string::npos) {
        std::this_thread::sleep_for(20ms);
    }
    launcher.send("quit");
    EXPECT_FALSE(launcher.waitFor("never", "", pid, 30s));
    log = readFileText(log_path);
    EXPECT_EQ(log.find("volume: master"), log.rfind("volume: master")) << log;
    for (const char* line :
         {"volume: music 80 %", "display: vsync off, from the launcher", "volume: master 150 %",
          "volume: music 0 %", "display: borderless 1280x720, from the launcher"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The default log has only what came before the redirect.
    EXPECT_EQ(install.log().find("volume: music 80 %"), std::string::npos) << install.log();
}

uint16_t freeUdpPort() {
    namespace ws = host::winsock;
    int error = 0;
    const ws::Socket socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    ws::Close(socket);
    return local.port;
}

// Two launchers start a netplay match on their TQT with the launcher's start line: the begin comes
// from the session, the result from the session's summary, a rematch with a new seed plays another
// fight, and a park after the result waits until the match's end has played. Under the link the
// fight is paced at 60 frames a second, so a result taken before its end shows.
TEST(LinkWithTqt, ANetplayMatchReportsItsEndAndDefersThePark) {
    TqtInstall installs[2];
    FakeLauncher launchers[2] = {FakeLauncher(installs[0].folder.path),
                                 FakeLauncher(installs[1].folder.path)};
    const uint16_t ports[2] = {freeUdpPort(), freeUdpPort()};
    pid_t pids[2] = {};
    bool ended[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        pids[side] = installs[side].spawn(
            launchers[side].env() + " TQT_TITLE_MATCH=300 TQT_NET_LOG='" +
            (installs[side].folder.path / "net-{side}-{match}.log").string() + "'");
        ASSERT_NE(pids[side], 0);
    }
    struct Reaper {
        pid_t* pids;
        bool* ended;
        ~Reaper() {
            for (int side = 0; side < 2; ++side) {
                if (!ended[side]) {
                    kill(pids[side], SIGKILL);
                    waitpid(pids[side], nullptr, 0);
                }
            }
        }
    } reaper{pids, ended};
    ASSERT_TRUE(bothShow(launchers, "ready", "", 60s)) << installs[0].log() << installs[1].log();
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("start game=tqb mode=quorl side=" + std::to_string(side + 1) +
                             " local_port=" + std::to_string(ports[side]) +
                             " remote=127.0.0.1:" + std::to_string(ports[1 - side]) +
                             " delay=2 seed=1234567890123 p1=b03 p2=b11 rounds=3 ranked=1 "
                             "traps=1 match=n1 p1_name=Ann p2_name=Bob p1_rank=- p2_rank=-");
    }
    ASSERT_TRUE(bothShow(launchers, "result ", " match=n1", 60s))
        << joined(launchers[0].seen) << joined(launchers[1].seen) << installs[0].log();
    // Each game decides only once its fight has played the last of its 300 frames.
    const auto netLog = [&](int side) {
        return readFileText(installs[side].folder.path /
                            ("net-" + std::to_string(side) + "-n1.log"));
    };
    const std::string first_fight[2] = {netLog(0), netLog(1)};
    for (int side = 0; side < 2; ++side) {
        EXPECT_NE(first_fight[side].find("\n299 "), std::string::npos) << "side " << side + 1;
    }
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("rematch match=n2 seed=77");
    }
    ASSERT_TRUE(bothShow(launchers, "result ", " match=n2", 60s))
        << joined(launchers[0].seen) << joined(launchers[1].seen) << installs[0].log();
    const auto parked = Clock::now();
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("park");
    }
    ASSERT_TRUE(bothShow(launchers, "ready", "", 60s))
        << joined(launchers[0].seen) << joined(launchers[1].seen);
    // The match's end has to play for 2 s before the park completes.
    EXPECT_GE(Clock::now() - parked, 2s);
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("quit");
        EXPECT_FALSE(launchers[side].waitFor("never", "", pids[side], 30s));
        ended[side] = launchers[side].ended;
    }
    for (int side = 0; side < 2; ++side) {
        const std::vector<std::string>& seen = launchers[side].seen;
        ASSERT_EQ(seen.size(), 9u) << joined(seen);
        EXPECT_EQ(seen[2], "starting match=n1");
        EXPECT_EQ(seen[3], "in_match match=n1");
        EXPECT_EQ(seen[5], "in_match match=n2");
        EXPECT_EQ(seen[7], "ready");
        EXPECT_EQ(seen[8], "quitting");
        // Both games read the same fight's end, and the winner has the two rounds that win a
        // best of three while the loser has fewer.
        for (const int at : {4, 6}) {
            EXPECT_EQ(seen[at], launchers[0].seen[at]) << "side " << side + 1;
            int winner = 0, rounds[2] = {0, 0}, fighters[2] = {0, 0};
            char match[8] = {};
            ASSERT_EQ(std::sscanf(seen[at].c_str(),
                                  "result winner=%d p1_rounds=%d p2_rounds=%d p1_char=%d "
                                  "p2_char=%d match=%7s",
                                  &winner, &rounds[0], &rounds[1], &fighters[0], &fighters[1],
                                  match),
                      6)
                << seen[at];
            ASSERT_TRUE(winner == 1 || winner == 2) << seen[at];
            EXPECT_EQ(rounds[winner - 1], 2) << seen[at];
            EXPECT_LT(rounds[2 - winner], 2) << seen[at];
            EXPECT_EQ(fighters[0], 3);
            EXPECT_EQ(fighters[1], 11);
        }
        const std::string log = installs[side].log();
        EXPECT_NE(log.find("link: start quorl (b03 vs b11), match n1, rodado"), std::string::npos)
            << log;
    }
    // The rematch's new seed gave both scripted pads other buttons: the second fight's frames
    // differ from the first's.
    const std::string both_fights = netLog(0);
    ASSERT_GT(both_fights.size(), first_fight[0].size());
    EXPECT_NE(both_fights.substr(first_fight[0].size()).find("\n299 "), std::string::npos);
    const auto frameLine = [](const std::string& text, const char* frame) {
        const size_t at = text.find(frame);
        return at == std::string::npos ? std::string()
                                       : text.substr(at, text.find('\n', at + 1) - at);
    };
    EXPECT_NE(frameLine(first_fight[0], "\n200 "),
              frameLine(both_fights.substr(first_fight[0].size()), "\n200 "));
}

// Two launchers start a sparring match on their TQT over a bad network: the games refill their
// fighters' health while rollbacks run frames again, and both games end with the same state on
// every frame and the same refills logged once each.
TEST(LinkWithTqt, ASparringRollbackMatchRefillsBothGamesAlike) {
    TqtInstall installs[2];
    FakeLauncher launchers[2] = {FakeLauncher(installs[0].folder.path),
                                 FakeLauncher(installs[1].folder.path)};
    const uint16_t ports[2] = {freeUdpPort(), freeUdpPort()};
    pid_t pids[2] = {};
    bool ended[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        pids[side] = installs[side].spawn(
            launchers[side].env() + " TQT_TITLE_MATCH=3600 TQT_NET_LAG=80 TQT_NET_LOSS=20 " +
            "TQT_NET_LOG='" + (installs[side].folder.path / "net-{side}-{match}.log").string() +
            "'");
        ASSERT_NE(pids[side], 0);
    }
    struct Reaper {
        pid_t* pids;
        bool* ended;
        ~Reaper() {
            for (int side = 0; side < 2; ++side) {
                if (!ended[side]) {
                    kill(pids[side], SIGKILL);
                    waitpid(pids[side], nullptr, 0);
                }
            }
        }
    } reaper{pids, ended};
    ASSERT_TRUE(bothShow(launchers, "ready", "", 60s)) << installs[0].log() << installs[1].log();
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("start game=tqb mode=sparring side=" + std::to_string(side + 1) +
                             " local_port=" + std::to_string(ports[side]) +
                             " remote=127.0.0.1:" + std::to_string(ports[1 - side]) +
                             " delay=2 seed=4242 match=s1 p1_name=Ann p2_name=Bob");
    }
    // A minute at 60 frames a second; the games draw every frame, which a busy machine slows.
    ASSERT_TRUE(bothShow(launchers, "sparring_over", " match=s1", 400s))
        << joined(launchers[0].seen) << joined(launchers[1].seen) << installs[0].log();
    for (int side = 0; side < 2; ++side) {
        launchers[side].send("quit");
        EXPECT_FALSE(launchers[side].waitFor("never", "", pids[side], 30s));
        ended[side] = launchers[side].ended;
    }
    std::string logs[2];
    std::map<uint32_t, two_games::Line> frames[2];
    for (int side = 0; side < 2; ++side) {
        logs[side] = installs[side].log();
        EXPECT_NE(logs[side].find("sparring: Rodado Practice on"), std::string::npos) << logs[side];
        frames[side] = two_games::lines(
            readFileText(installs[side].folder.path / ("net-" + std::to_string(side) + "-s1.log")));
        ASSERT_FALSE(frames[side].empty()) << "side " << side + 1;
    }
    // Every frame both games ran to the end (the last may have ended on a predicted input).
    const uint32_t last = std::min(frames[0].rbegin()->first, frames[1].rbegin()->first);
    ASSERT_GE(last, 3590u);
    bool ran_again = false;
    for (uint32_t frame = 0; frame < last; ++frame) {
        ASSERT_TRUE(frames[0].count(frame) && frames[1].count(frame)) << "frame " << frame;
        ASSERT_EQ(frames[0].at(frame).state, frames[1].at(frame).state) << "frame " << frame;
        ran_again = ran_again || frames[0].at(frame).again || frames[1].at(frame).again;
    }
    EXPECT_TRUE(ran_again);
    const size_t refills = two_games::count(logs[0], "back to full (");
    EXPECT_GT(refills, 0u) << logs[0];
    EXPECT_LT(refills, 40u) << "the lines are capped at 40: pick a match with fewer refills";
    EXPECT_EQ(two_games::count(logs[1], "back to full ("), refills) << logs[0] << logs[1];
    EXPECT_GT(two_games::count(logs[0], "back to full (below the floor)"), 0u);
}

} // namespace
