#pragma once

// Two TQT processes playing the test title's match against each other over loopback, and the
// netplay logs they write: shared by the match tests and the netplay benchmarks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/tqt_install.h"

namespace two_games {

namespace ws = host::winsock;
using namespace std::chrono_literals;

// A free UDP port on loopback, as the system hands one out.
inline uint16_t freePort() {
    int error = 0;
    const ws::Socket socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    ws::Close(socket);
    return local.port;
}

// Kills and reaps the processes it holds, also when a test fails half-way.
struct Processes {
    std::vector<pid_t> pids;
    ~Processes() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits for every process to end by itself, at most `limit`; true when all did.
    bool waitAll(std::chrono::seconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!pids.empty() && std::chrono::steady_clock::now() < give_up) {
            for (auto pid = pids.begin(); pid != pids.end();) {
                pid = waitpid(*pid, nullptr, WNOHANG) == *pid ? pids.erase(pid) : pid + 1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return pids.empty();
    }
};

struct Side {
    TqtInstall install;
    uint16_t port = freePort();
    std::string netLog() const { return readFileText(install.folder.path / "net.log"); }
    std::string env(const char* mode, int side, uint16_t peer, const std::string& extra) const {
        return std::string("TQT_NET_MODE=") + mode + " TQT_NET_SIDE=" + std::to_string(side) +
               " TQT_NET_BIND=" + std::to_string(port) +
               " TQT_NET_PEER=127.0.0.1:" + std::to_string(peer) +
               " TQT_NET_LOG=" + (install.folder.path / "net.log").string() +
               " TQT_TITLE_INPUT_SEED=" + std::to_string(101 + side) + " " + extra;
    }
};

// One frame line of a netplay log: the two input words of each side, the rest from "confirmed"
// on, and the state text from "rand" on.
struct Line {
    std::string local, remote, rest, state;
    bool again = false;
};

// The last line written for each frame (a rollback writes a frame's line again when it runs the
// frame again); data lines and notes are left out.
inline std::map<uint32_t, Line> lines(const std::string& log) {
    std::map<uint32_t, Line> by_frame;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#' || text.find(" data ") != std::string::npos) {
            continue;
        }
        std::istringstream words(text);
        uint32_t frame = 0;
        std::string buttons, sticks, remote_buttons, remote_sticks;
        words >> frame >> buttons;
        const bool again = buttons == "again";
        if (again) {
            words >> buttons;
        }
        words >> sticks >> remote_buttons >> remote_sticks;
        const size_t rest = text.find(" confirmed ");
        const size_t state = text.find(" rand ");
        by_frame[frame] = {buttons + " " + sticks, remote_buttons + " " + remote_sticks,
                           rest == std::string::npos ? "" : text.substr(rest),
                           state == std::string::npos ? "" : text.substr(state), again};
    }
    return by_frame;
}

// The last NET_DATA line written for each frame.
inline std::map<uint32_t, std::string> dataLines(const std::string& log) {
    std::map<uint32_t, std::string> by_frame;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        const size_t data = text.find(" data ");
        if (data != std::string::npos && text[0] != '#') {
            by_frame[static_cast<uint32_t>(std::stoul(text))] = text.substr(data);
        }
    }
    return by_frame;
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// The frames both logs ran to the end, without the last one (the match may end on a frame whose
// remote input was still predicted): the same state text and mirrored inputs. Returns the number
// of frames compared.
inline size_t expectAgreeingFrames(const std::string& first, const std::string& second) {
    const auto a = lines(first);
    const auto b = lines(second);
    if (a.empty() || b.empty()) {
        ADD_FAILURE() << "a log without frame lines";
        return 0;
    }
    const uint32_t last = std::min(a.rbegin()->first, b.rbegin()->first);
    size_t compared = 0;
    for (uint32_t frame = 0; frame < last; ++frame) {
        if (!a.count(frame) || !b.count(frame)) {
            ADD_FAILURE() << "frame " << frame << " missing";
            break;
        }
        const Line& one = a.at(frame);
        const Line& other = b.at(frame);
        EXPECT_EQ(one.state, other.state) << "frame " << frame;
        EXPECT_EQ(one.local, other.remote) << "frame " << frame;
        EXPECT_EQ(one.remote, other.local) << "frame " << frame;
        if (::testing::Test::HasFailure()) {
            break;
        }
        ++compared;
    }
    return compared;
}

} // namespace two_games
