// Two TQT processes play the test title's match against each other over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/title_layout.h"
#include "tests/fixtures/title/tqt_install.h"

namespace {

using namespace std::chrono_literals;
namespace ws = host::winsock;

// A free UDP port on loopback, as the system hands one out.
uint16_t freePort() {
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
    std::string env(int side, uint16_t peer, const std::string& extra) const {
        return "TQT_NET_MODE=lockstep TQT_NET_SIDE=" + std::to_string(side) +
               " TQT_NET_BIND=" + std::to_string(port) +
               " TQT_NET_PEER=127.0.0.1:" + std::to_string(peer) +
               " TQT_NET_LOG=" + (install.folder.path / "net.log").string() +
               " TQT_TITLE_INPUT_SEED=" + std::to_string(101 + side) + " " + extra;
    }
};

// One netplay-log line, split at its first words.
struct Line {
    std::string local, remote, rest; // the two input words of each, then from "confirmed" on
};

std::map<uint32_t, Line> lines(const std::string& log) {
    std::map<uint32_t, Line> by_frame;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream words(text);
        uint32_t frame = 0;
        std::string buttons, sticks, remote_buttons, remote_sticks;
        words >> frame >> buttons >> sticks >> remote_buttons >> remote_sticks;
        const size_t rest = text.find(" confirmed ");
        by_frame[frame] = {buttons + " " + sticks, remote_buttons + " " + remote_sticks,
                           rest == std::string::npos ? "" : text.substr(rest)};
    }
    return by_frame;
}

// Every frame of both logs agrees: the same state text, and each side's own inputs are the
// other side's remote ones. Returns the number of frames compared.
size_t expectAgreeingLogs(const std::string& first, const std::string& second) {
    const auto a = lines(first);
    const auto b = lines(second);
    EXPECT_EQ(a.size(), b.size());
    size_t compared = 0;
    for (const auto& [frame, line] : a) {
        const auto other = b.find(frame);
        if (other == b.end()) {
            ADD_FAILURE() << "frame " << frame << " only in one log";
            break;
        }
        EXPECT_EQ(line.rest, other->second.rest) << "frame " << frame;
        EXPECT_EQ(line.local, other->second.remote) << "frame " << frame;
        EXPECT_EQ(line.remote, other->second.local) << "frame " << frame;
        if (::testing::Test::HasFailure()) {
            break;
        }
        ++compared;
    }
    return compared;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

TEST(NetplayMatch, TwoGamesPlayALongMatchInLockstepOverABadNetwork) {
    Side zero, one;
    const std::string network =
        "TQT_NET_LAG=50 TQT_NET_JITTER=30 TQT_NET_LOSS=30 TQT_NET_DELAY=4 TQT_TITLE_MATCH=3600";
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env(0, one.port, network)),
                      one.install.spawn(one.env(1, zero.port, network))};
    ASSERT_TRUE(processes.waitAll(400s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("netplay: simulated network on what this game sends: 50 ms + up to "
                           "30 ms, 30% lost"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: match 1 in lockstep, 4 frames of delay"), std::string::npos);
        EXPECT_NE(log.find("netplay: leaving the match in sync at frame 3600: the match is over"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
    }
    const std::string first = zero.netLog();
    EXPECT_EQ(expectAgreeingLogs(first, one.netLog()), 3600u);
    // The scripted pads moved the fighters: the inputs were not all neutral.
    const auto frames = lines(first);
    EXPECT_EQ(frames.at(119).local, "00000000 807F807F");
    EXPECT_EQ(frames.at(119).remote, "00000000 807F807F");
    EXPECT_NE(frames.at(3000).local, "00000000 807F807F");
    EXPECT_NE(frames.at(3000).remote, "00000000 807F807F");
}

TEST(NetplayMatch, APokeOnOneSideIsADesyncAtTheNextCheckFrameInBothLogs) {
    Side zero, one;
    const uint32_t spare = title::FIGHTERS + title::FIGHTER_SPARE;
    char poke[64];
    std::snprintf(poke, sizeof poke, "TQT_NET_TEST_POKE=205:%x:5eed", spare);
    Processes processes;
    processes.pids = {
        zero.install.spawn(
            zero.env(0, one.port, std::string(poke) + " TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1")),
        one.install.spawn(one.env(1, zero.port, "TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1"))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_EQ(count(log, "netplay: DESYNC at frame "), 1u) << log;
        EXPECT_NE(log.find("netplay: DESYNC at frame 210 (ours "), std::string::npos) << log;
        EXPECT_NE(log.find("netplay: desync report for frame 210"), std::string::npos) << log;
    }
    // Without the intro the scripted pads reach the game from the first frames on; with it (the
    // long match) frames 0 to 119 are neutral on both sides.
    const auto frames = lines(zero.netLog());
    ASSERT_TRUE(frames.count(10));
    EXPECT_NE(frames.at(10).local, "00000000 807F807F");
    EXPECT_NE(frames.at(10).remote, "00000000 807F807F");
}

TEST(NetplayMatch, AKilledPeerEndsTheMatchAfterFifteenSeconds) {
    Side zero, one;
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env(0, one.port, "TQT_TITLE_MATCH=1000000")),
                      one.install.spawn(one.env(1, zero.port, "TQT_TITLE_MATCH=1000000"))};
    const auto started = std::chrono::steady_clock::now();
    while (count(zero.netLog(), "\n") < 300 && std::chrono::steady_clock::now() < started + 60s) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(count(zero.netLog(), "\n"), 300u) << zero.install.log();
    kill(processes.pids[1], SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    const std::string ended = "netplay: leaving the match in sync at frame ";
    while (zero.install.log().find("the other game stopped sending") == std::string::npos &&
           std::chrono::steady_clock::now() < killed + 40s) {
        std::this_thread::sleep_for(50ms);
    }
    const auto waited = std::chrono::steady_clock::now() - killed;
    const std::string log = zero.install.log();
    ASSERT_NE(log.find("the other game stopped sending"), std::string::npos) << log;
    EXPECT_GE(waited, 15s);
    EXPECT_LT(waited, 25s);
    EXPECT_EQ(count(log, ended), 1u) << log;
}

// Forwards between the two games, dropping side 0's READY datagrams of its meeting: every one
// it sends before its first inputs message.
struct ReadyDroppingRelay {
    ws::Socket toward_zero = ws::NO_SOCKET; // side 0's peer address
    ws::Socket toward_one = ws::NO_SOCKET;  // side 1's peer address
    ws::Address zero, one;
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::atomic<bool> zero_started{false};
    std::thread thread;

    ReadyDroppingRelay(uint16_t zero_port, uint16_t one_port)
        : zero{ws::LOOPBACK, zero_port}, one{ws::LOOPBACK, one_port} {
        int error = 0;
        toward_zero = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        toward_one = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        thread = std::thread([this] { run(); });
    }
    ~ReadyDroppingRelay() {
        stop = true;
        thread.join();
        ws::Close(toward_zero);
        ws::Close(toward_one);
    }
    uint16_t port(ws::Socket socket) const {
        ws::Address local;
        ws::LocalAddress(socket, local);
        return local.port;
    }
    void run() {
        uint8_t buffer[1500];
        while (!stop) {
            bool moved = false;
            int error = 0;
            ws::Address from;
            long length = ws::ReceiveFrom(toward_zero, buffer, sizeof buffer, &from, error);
            if (length >= 5) {
                moved = true;
                zero_started = zero_started || buffer[4] == 3;
                if (buffer[4] == 2 && !zero_started) {
                    ++dropped;
                } else {
                    ws::SendTo(toward_one, buffer, static_cast<size_t>(length), one, error);
                }
            }
            length = ws::ReceiveFrom(toward_one, buffer, sizeof buffer, &from, error);
            if (length > 0) {
                moved = true;
                ws::SendTo(toward_zero, buffer, static_cast<size_t>(length), zero, error);
            }
            if (!moved) {
                std::this_thread::sleep_for(200us);
            }
        }
    }
};

TEST(NetplayMatch, SideOneLearnsSideZerosNonceFromTheAnswerToItsReady) {
    Side zero, one;
    ReadyDroppingRelay relay(zero.port, one.port);
    Processes processes;
    processes.pids = {
        zero.install.spawn(zero.env(0, relay.port(relay.toward_zero), "TQT_TITLE_MATCH=600")),
        one.install.spawn(one.env(1, relay.port(relay.toward_one), "TQT_TITLE_MATCH=600"))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    EXPECT_GE(relay.dropped.load(), 1);
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_EQ(log.find("sent no delay"), std::string::npos) << log;
        EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
    }
    EXPECT_EQ(expectAgreeingLogs(zero.netLog(), one.netLog()), 600u);
}

} // namespace
