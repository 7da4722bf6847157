/*
 * A background thread polls sockets on loopback: it appends each player's bytes to that player's
 * buffer, cuts whole length-prefixed records from it and copies them to one output buffer, from
 * which the watcher is served. The watched match builds on this. Its relay listens before any
 * child process starts, because the children get the relay's two port numbers through their
 * environment. After the thread starts, the test shares only the port numbers, a record counter
 * and a stop flag with it.
 */
#pragma once

// A relay for feed tests: takes the players' feeds on one loopback port and forwards their whole
// records, in arrival order, to a watcher on another; plus the child processes of a test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/tqt_install.h"
#include "tests/netplay/two_games.h"

namespace feed_test {

using namespace std::chrono_literals;
namespace ws = host::winsock;

// Port 0 lets the system pick; the socket is closed again so that a child process can bind the
// number itself.
inline uint16_t freeUdpPort() {
    int error = 0;
    const ws::Socket socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    ws::Close(socket);
    return local.port;
}

// Unlike the UDP helper, this keeps its socket open: the caller owns it, and `port` receives the
// number the system picked.
inline ws::Socket listenOn(uint16_t& port) {
    int error = 0;
    const ws::Socket socket = ws::ListenTcp({ws::LOOPBACK, 0}, 4, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    port = local.port;
    return socket;
}

// Forwards the players' whole records, in arrival order, to the watcher.
// Until `hold_frames` of inputs of both players have come it forwards nothing.
class Relay {
public:
    explicit Relay(uint32_t hold_frames) : hold_frames_(hold_frames) {
        players_ = listenOn(player_port);
        watchers_ = listenOn(watcher_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses the sockets until it ends, so it is joined before they are closed.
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
    // Counts records taken from players, including those still held back; atomic because the
    // relay's thread raises it while a test may read it.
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
            // Two connections are needed even with a hold of 0. A connection that comes later
            // starts at 0 frames, so it holds forwarding again until it reaches the limit too.
            bool held = streams_.size() < 2;
            for (const Stream& stream : streams_) {
                held = held || stream.frames < hold_frames_;
            }
            if (!held && watcher_ != ws::NO_SOCKET && sent_ < out_.size()) {
                // A send may take only part of the bytes; `sent_` marks where the next pass goes
                // on, and `out_` keeps everything.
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
            // Low byte first, without counting the prefix itself: bytes 0x2C 0x01 give 300, so the
            // record takes 302 bytes.
            const size_t length = stream.input[at] | size_t{stream.input[at + 1]} << 8;
            // The rest of this record has not come yet; its start stays in `input` for the next
            // call.
            if (stream.input.size() - at - 2 < length) {
                break;
            }
            const uint8_t* message = stream.input.data() + at + 2;
            // An inputs message has its first frame at byte 8 and its frame count at byte 12,
            // hence at least 13 bytes. First frame 40 with count 3 gives 43; the maximum keeps a
            // repeated older record from lowering it.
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

using two_games::Processes;

// Two players of a rollback match of `frames` frames, each with a feed to the relay, and a
// watcher that reads the relay; all three started at once, each with `extra` in its environment.
struct WatchedMatch {
    // Members are destroyed in reverse order: the processes go first, then the installs, and the
    // relay last.
    Relay relay;
    TqtInstall zero, one, watcher;
    Processes processes;
    WatchedMatch(uint32_t hold_frames, uint32_t frames, const std::string& extra = "")
        : relay(hold_frames) {
        const uint16_t ports[2] = {freeUdpPort(), freeUdpPort()};
        const std::string length = " TQT_TITLE_MATCH=" + std::to_string(frames) + " " + extra;
        // Each side binds its own port and names the other's as its peer; the input seeds are 101
        // and 102, so the two differ.
        const auto player = [&](const TqtInstall& install, int side) {
            return "TQT_NET_SIDE=" + std::to_string(side) +
                   " TQT_NET_BIND=" + std::to_string(ports[side]) +
                   " TQT_NET_PEER=127.0.0.1:" + std::to_string(ports[1 - side]) +
                   " TQT_NET_LOG=" + (install.folder.path / "net.log").string() +
                   " TQT_TITLE_INPUT_SEED=" + std::to_string(101 + side) + length +
                   " TQT_NET_FEED=127.0.0.1:" + std::to_string(relay.player_port);
        };
        processes.pids = {zero.spawn(player(zero, 0)), one.spawn(player(one, 1)),
                          watcher.spawn("TQT_NET_WATCH=1 TQT_NET_FEED=127.0.0.1:" +
                                        std::to_string(relay.watcher_port) + " TQT_NET_LOG=" +
                                        (watcher.folder.path / "net.log").string() + length)};
    }
};

} // namespace feed_test
