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

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/tqt_install.h"

namespace {

using namespace std::chrono_literals;
namespace ws = host::winsock;

uint16_t freeUdpPort() {
    int error = 0;
    const ws::Socket socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    ws::Close(socket);
    return local.port;
}

ws::Socket listenOn(uint16_t& port) {
    int error = 0;
    const ws::Socket socket = ws::ListenTcp({ws::LOOPBACK, 0}, 4, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    port = local.port;
    return socket;
}

// Takes the players' feeds and forwards their whole records, in arrival order, to the watcher.
// Until `hold_frames` of inputs of both players have come it forwards nothing.
class Relay {
public:
    explicit Relay(uint32_t hold_frames) : hold_frames_(hold_frames) {
        players_ = listenOn(player_port);
        watchers_ = listenOn(watcher_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        for (Stream& stream : streams_) {
            ws::Close(stream.socket);
        }
        ws::Close(watcher_);
        ws::Close(players_);
        ws::Close(watchers_);
    }
    uint16_t player_port = 0;
    uint16_t watcher_port = 0;
    std::atomic<uint32_t> records{0};

private:
    struct Stream {
        ws::Socket socket;
        std::vector<uint8_t> input;
        uint32_t frames = 0; // inputs seen up to here
    };

    void run() {
        while (!stop_) {
            int error = 0;
            const ws::Socket player = ws::Accept(players_, nullptr, error);
            if (player != ws::NO_SOCKET) {
                streams_.push_back({player, {}, 0});
            }
            if (watcher_ == ws::NO_SOCKET) {
                watcher_ = ws::Accept(watchers_, nullptr, error);
            }
            for (Stream& stream : streams_) {
                read(stream);
            }
            bool held = streams_.size() < 2;
            for (const Stream& stream : streams_) {
                held = held || stream.frames < hold_frames_;
            }
            if (!held && watcher_ != ws::NO_SOCKET && sent_ < out_.size()) {
                const long n = ws::Send(watcher_, out_.data() + sent_, out_.size() - sent_, error);
                if (n > 0) {
                    sent_ += static_cast<size_t>(n);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    void read(Stream& stream) {
        uint8_t block[16384];
        for (;;) {
            int error = 0;
            const long n = ws::Receive(stream.socket, block, sizeof block, error);
            if (n <= 0) {
                break;
            }
            stream.input.insert(stream.input.end(), block, block + n);
        }
        size_t at = 0;
        while (stream.input.size() - at >= 2) {
            const size_t length = stream.input[at] | size_t{stream.input[at + 1]} << 8;
            if (stream.input.size() - at - 2 < length) {
                break;
            }
            const uint8_t* message = stream.input.data() + at + 2;
            if (length >= 13 && message[4] == 7) {
                uint32_t first = 0;
                std::memcpy(&first, message + 8, 4);
                stream.frames = std::max(stream.frames, first + message[12]);
            }
            out_.insert(out_.end(), stream.input.begin() + at,
                        stream.input.begin() + at + 2 + length);
            ++records;
            at += 2 + length;
        }
        stream.input.erase(stream.input.begin(), stream.input.begin() + at);
    }

    uint32_t hold_frames_;
    ws::Socket players_ = ws::NO_SOCKET;
    ws::Socket watchers_ = ws::NO_SOCKET;
    ws::Socket watcher_ = ws::NO_SOCKET;
    std::vector<Stream> streams_;
    std::vector<uint8_t> out_;
    size_t sent_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Processes {
    std::vector<pid_t> pids;
    ~Processes() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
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
    Relay relay(hold_frames);
    TqtInstall zero, one, watcher;
    const uint16_t ports[2] = {freeUdpPort(), freeUdpPort()};
    const std::string feed = " TQT_NET_FEED=127.0.0.1:" + std::to_string(relay.player_port);
    const auto player = [&](const TqtInstall& install, int side) {
        return "TQT_NET_MODE=lockstep TQT_NET_SIDE=" + std::to_string(side) +
               " TQT_NET_BIND=" + std::to_string(ports[side]) +
               " TQT_NET_PEER=127.0.0.1:" + std::to_string(ports[1 - side]) +
               " TQT_NET_LOG=" + (install.folder.path / "net.log").string() +
               " TQT_TITLE_INPUT_SEED=" + std::to_string(101 + side) + " TQT_TITLE_MATCH=600" +
               feed;
    };
    Processes processes;
    processes.pids = {
        zero.spawn(player(zero, 0)), one.spawn(player(one, 1)),
        watcher.spawn(
            "TQT_NET_WATCH=1 TQT_NET_FEED=127.0.0.1:" + std::to_string(relay.watcher_port) +
            " TQT_NET_LOG=" + (watcher.folder.path / "net.log").string() + " TQT_TITLE_MATCH=600")};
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
