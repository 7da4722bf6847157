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

#include "tests/fixtures/title/tqt_install.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The launcher's side of the link: writes commands, watches the status file.
class FakeLauncher {
public:
    explicit FakeLauncher(const TqtInstall& install)
        : command_(install.folder.path / "cmd.txt"), status_(install.folder.path / "status.txt") {}

    std::string env() const {
        return "BRUX_NET=1 BRUX_CMD='" + command_.string() + "' BRUX_STATUS='" + status_.string() +
               "'";
    }

    // Written beside the command file and moved in, so the runtime never takes half a command.
    void send(const std::string& line) const {
        const std::filesystem::path temporary = command_.string() + ".new";
        std::ofstream(temporary, std::ios::binary) << line << "\n";
        std::filesystem::rename(temporary, command_);
    }

    // Polls the status file until a line starts with `prefix` (and ends with `suffix`); every
    // change seen on the way is recorded. False when `limit` passes first or the runtime ended.
    bool waitFor(const std::string& prefix, const std::string& suffix, pid_t pid,
                 std::chrono::seconds limit) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            const std::string line = poll();
            if (line.rfind(prefix, 0) == 0 && line.size() >= suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
            if (pid != 0 && waitpid(pid, &exit_status, WNOHANG) == pid) {
                ended = true;
                poll();
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::vector<std::string> seen;
    bool ended = false;
    int exit_status = 0;

private:
    std::string poll() {
        std::ifstream in(status_, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty() || text.back() != '\n') {
            return seen.empty() ? "" : seen.back();
        }
        text.pop_back();
        if (seen.empty() || seen.back() != text) {
            seen.push_back(text);
        }
        return text;
    }

    std::filesystem::path command_;
    std::filesystem::path status_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(LinkWithTqt, StartRematchParkAndQuitGiveTheStatusSequence) {
    TqtInstall install;
    FakeLauncher launcher(install);
    const pid_t pid = install.spawn(launcher.env() + " TQT_TITLE_MATCH=90 TQT_TITLE_INPUT_SEED=7");
    ASSERT_NE(pid, 0);
    struct Reaper {
        pid_t pid;
        bool* ended;
        ~Reaper() {
            if (!*ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid, &launcher.ended};

    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << joined(launcher.seen) << install.log();
    launcher.send("start game=tqt mode=versus p1=3.2 p2=5 match=m1 seed=9 rounds=3 traps=0");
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

    // The title's fighters give the result: P1's scripted pad scores, P2 stands still.
    const std::vector<std::string> expected = {
        "booting",
        "ready",
        "starting match=m1",
        "in_match match=m1",
        "result winner=1 p1_rounds=2 p2_rounds=0 p1_char=0 p2_char=1 match=m1",
        "in_match match=m2",
        "result winner=1 p1_rounds=2 p2_rounds=0 p1_char=0 p2_char=1 match=m2",
        "ready",
        "quitting",
    };
    EXPECT_EQ(joined(launcher.seen), joined(expected));
    const std::string log = install.log();
    EXPECT_NE(log.find("link: start versus (3.2 vs 5), match m1, offline, no death traps"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("link: back to the main menu"), std::string::npos) << log;
    // The taken file stays in place with the last command.
    EXPECT_EQ(readFileText(install.folder.path / "cmd.txt.taken"), "quit\n");
}

// Refusals during a decided match: no pass overwrites them there (between matches the next pass
// writes "ready" at once).
TEST(LinkWithTqt, RefusedCommandsSayWhy) {
    TqtInstall install;
    FakeLauncher launcher(install);
    const pid_t pid = install.spawn(launcher.env() + " TQT_TITLE_MATCH=90 TQT_TITLE_INPUT_SEED=7");
    ASSERT_NE(pid, 0);
    struct Reaper {
        pid_t pid;
        bool* ended;
        ~Reaper() {
            if (!*ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid, &launcher.ended};
    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << install.log();
    launcher.send("start mode=versus match=m1");
    ASSERT_TRUE(launcher.waitFor("result ", " match=m1", pid, 30s)) << joined(launcher.seen);
    const std::pair<const char*, const char*> cases[] = {
        {"", "error bad command "},
        {"dance now", "error bad command dance"},
        {"start mode=chess", "error bad command mode chess"},
        {"start mode=versus", "error not at the hold point"},
    };
    for (const auto& [command, answer] : cases) {
        launcher.send(command);
        EXPECT_TRUE(launcher.waitFor(answer, "", pid, 10s)) << command << "\n"
                                                            << joined(launcher.seen);
    }
    launcher.send("park");
    EXPECT_TRUE(launcher.waitFor("ready", "", pid, 10s)) << joined(launcher.seen);
    launcher.send("quit");
    EXPECT_FALSE(launcher.waitFor("never", "", pid, 30s));
    EXPECT_TRUE(launcher.ended);
}

// The display file of a running TQT: the start-up values given again change nothing, an edit
// changes the settings and volumes; the log goes where BRUX_LOG names it.
TEST(LinkWithTqt, DisplayFileEditsReachTheRunningGame) {
    TqtInstall install;
    FakeLauncher launcher(install);
    const auto display = install.folder.path / "display.txt";
    const auto log_path = install.folder.path / "session" / "runtime.log";
    std::ofstream(display, std::ios::binary) << "mode=borderless\nvsync=1\nvolume_master=100\n";
    const pid_t pid =
        install.spawn(launcher.env() +
                      " TQT_TITLE_MATCH=90 BRUX_DISPLAY=borderless BRUX_VSYNC=1 "
                      "BRUX_VOLUME_MASTER=100 BRUX_VOLUME_MUSIC=80 BRUX_DISPLAY_FILE='" +
                      display.string() + "' BRUX_LOG='" + log_path.string() + "'");
    ASSERT_NE(pid, 0);
    struct Reaper {
        pid_t pid;
        bool* ended;
        ~Reaper() {
            if (!*ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid, &launcher.ended};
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

} // namespace
