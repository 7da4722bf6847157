// The spectator feed in one process: the queue's limit, connecting to a real loopback listener,
// a connection lost in the middle of a record, and a watcher's record rules.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "host/winsock/winsock.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace {

using namespace netplay;
using namespace std::chrono_literals;
namespace ws = host::winsock;

// Every logged text, at every level, while it lives.
struct LogLines {
    std::mutex lock;
    std::string text;
    LogLines() {
        setLogSink([this](int, std::string_view line) {
            std::lock_guard guard(lock);
            text.append(line).append("\n");
        });
    }
    ~LogLines() { setLogSink({}); }
    std::string all() {
        std::lock_guard guard(lock);
        return text;
    }
};

// A session with the feed on (a player's, or a watcher's), closed again at the end.
struct FeedSession {
    ws::Socket listener = ws::NO_SOCKET;
    explicit FeedSession(bool watching) {
        int error = 0;
        listener = ws::ListenTcp({ws::LOOPBACK, 0}, 4, error);
        ws::Address local;
        ws::LocalAddress(listener, local);
        Session& s = session();
        s = Session{};
        s.active = true;
        s.feed_on = true;
        s.feed = local;
        s.watching = watching;
        s.phase = PHASE_CONFIGURED;
        ResetWatchPlayers();
    }
    ~FeedSession() {
        CloseFeed();
        ResetWatchPlayers();
        session() = Session{};
        ws::Close(listener);
    }
    ws::Socket accept() {
        for (int i = 0; i < 2000; ++i) {
            int error = 0;
            const ws::Socket socket = ws::Accept(listener, nullptr, error);
            if (socket != ws::NO_SOCKET) {
                return socket;
            }
            ServiceFeed();
            std::this_thread::sleep_for(1ms);
        }
        return ws::NO_SOCKET;
    }
};

Message message(uint8_t type, uint8_t side, uint16_t match, std::vector<uint8_t> body) {
    Message m;
    BuildHeader(m, static_cast<MessageType>(type), side, match);
    for (const uint8_t byte : body) {
        Put8(m, byte);
    }
    return m;
}

std::vector<uint8_t> record(const Message& m) {
    std::vector<uint8_t> bytes(static_cast<size_t>(m.length) + 2);
    bytes[0] = static_cast<uint8_t>(m.length);
    bytes[1] = static_cast<uint8_t>(m.length >> 8);
    std::memcpy(bytes.data() + 2, m.data, static_cast<size_t>(m.length));
    return bytes;
}

std::vector<uint8_t> le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Reads from `socket` until `size` bytes came or a second passed.
std::vector<uint8_t> receive(ws::Socket socket, size_t size) {
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (int i = 0; i < 1000 && bytes.size() < size; ++i) {
        ServiceFeed();
        int error = 0;
        const long n = ws::Receive(socket, block, sizeof block, error);
        if (n > 0) {
            bytes.insert(bytes.end(), block, block + n);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return bytes;
}

TEST(SpectatorFeed, TheQueueTakesUpToFourMebibytesAndWarnsOnceAboutTheRest) {
    LogLines log;
    FeedSession feed(false);
    Session& s = session();
    // 4,194,290 bytes queued: 12 more (14 with the length) still fit, nothing after that.
    s.feed_queue.push_back(std::vector<uint8_t>(4194290));
    s.feed_bytes = 4194290;
    FeedSend(message(9, 0, 1, {1, 2, 3, 4}));
    EXPECT_EQ(s.feed_bytes, 4194304u);
    FeedSend(message(9, 0, 1, {}));
    FeedSend(message(9, 0, 1, {}));
    EXPECT_EQ(s.feed_bytes, 4194304u);
    const std::string lines = log.all();
    const std::string warning =
        "netplay: the launcher does not read the spectator feed: dropping what it carries";
    EXPECT_NE(lines.find(warning), std::string::npos) << lines;
    EXPECT_EQ(lines.find(warning), lines.rfind(warning));
}

TEST(SpectatorFeed, QueuedRecordsGoOutInOrderOnceTheLauncherListens) {
    LogLines log;
    FeedSession feed(false);
    std::vector<uint8_t> expected;
    for (uint8_t i = 0; i < 50; ++i) {
        const Message m = message(7, 0, 1, {i, 0, 0, 0, 1, i, 0, 0, 0, 0x7F, 0x80, 0x7F, 0x80});
        FeedSend(m);
        const std::vector<uint8_t> bytes = record(m);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    const ws::Socket launcher = feed.accept();
    ASSERT_NE(launcher, ws::NO_SOCKET);
    EXPECT_EQ(receive(launcher, expected.size()), expected);
    EXPECT_NE(log.all().find("netplay: spectator feed connected"), std::string::npos);
    EXPECT_TRUE(session().feed_queue.empty());
    ws::Close(launcher);
}

// The launcher's token goes first on every connection, a player's and a watcher's.
TEST(SpectatorFeed, EveryConnectionOpensWithTheLaunchersToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Variable {
        explicit Variable(const std::string& value) { setenv("BRUX_FEED_TOKEN", value.c_str(), 1); }
        ~Variable() { unsetenv("BRUX_FEED_TOKEN"); }
    } variable(token);
    for (const bool watching : {false, true}) {
        FeedSession feed(watching);
        std::vector<uint8_t> expected(token.begin(), token.end());
        if (!watching) {
            const Message m = message(9, 0, 1, {1, 0, 0, 0, 0});
            FeedSend(m);
            const std::vector<uint8_t> bytes = record(m);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        // A watcher sees the launcher close and connects again: the token first once more.
        for (int connection = 0; connection < (watching ? 2 : 1); ++connection) {
            const ws::Socket launcher = feed.accept();
            ASSERT_NE(launcher, ws::NO_SOCKET);
            EXPECT_EQ(receive(launcher, expected.size()), expected) << watching;
            ws::Close(launcher);
            for (int i = 0; i < 2000 && watching && feedLink().connected; ++i) {
                ServiceFeed();
                std::this_thread::sleep_for(1ms);
            }
        }
    }
}

// Both ends' socket buffers to a few KiB, whatever the machine's defaults and autotuning allow.
void pinBuffers(ws::Socket socket, int option) {
    const int bytes = 4096;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, option, &bytes, sizeof bytes), 0);
}

TEST(SpectatorFeed, ALostConnectionDropsTheRecordItCutSoTheNextStartsOnABoundary) {
    FeedSession feed(false);
    Session& s = session();
    pinBuffers(feed.listener, SO_RCVBUF);
    ws::Socket launcher = feed.accept();
    ASSERT_NE(launcher, ws::NO_SOCKET);
    pinBuffers(feedLink().socket, SO_SNDBUF);
    const Message big = message(7, 0, 1, std::vector<uint8_t>(1000, 0xAB));
    for (int i = 0; i < 4000; ++i) {
        FeedSend(big);
    }
    // The launcher reads nothing: the pinned buffers take a few KiB of 4 MB and a record is cut.
    // Should they fill exactly on a boundary, reading a little lets the game write on past it.
    uint8_t some[300];
    for (int i = 0; i < 2000 && feedLink().front_sent == 0; ++i) {
        ServiceFeed();
        if (i % 100 == 99) {
            int error = 0;
            ws::Receive(launcher, some, sizeof some, error);
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(feedLink().front_sent, 0u) << "no record was cut";
    const size_t queued = s.feed_queue.size();
    ASSERT_GT(queued, 1u);
    ws::Close(launcher);
    for (int i = 0; i < 2000 && feedLink().connected; ++i) {
        ServiceFeed();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(feedLink().connected);
    EXPECT_EQ(s.feed_queue.size(), queued - 1);
    EXPECT_EQ(feedLink().front_sent, 0u);
    launcher = feed.accept();
    ASSERT_NE(launcher, ws::NO_SOCKET);
    const std::vector<uint8_t> start = receive(launcher, record(big).size());
    ASSERT_GE(start.size(), record(big).size());
    EXPECT_TRUE(std::equal(start.begin(), start.begin() + record(big).size(), record(big).begin()));
    ws::Close(launcher);
}

// The resident set of this process in KiB.
uint64_t residentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    uint64_t kib = 0;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtoull(line + 6, nullptr, 10);
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kib;
}

TEST(SpectatorFeed, AFloodingSourceLeavesTheWatchersMemoryBoundedAndIsNeverCut) {
    LogLines log;
    FeedSession feed(true);
    const ws::Socket launcher = feed.accept();
    ASSERT_NE(launcher, ws::NO_SOCKET);
    // Records of a type the watcher has no case for, as fast as the socket takes them.
    std::vector<uint8_t> chunk;
    while (chunk.size() < 65536 - 1024) {
        const std::vector<uint8_t> one = record(message(200, 0, 0, std::vector<uint8_t>(1000)));
        chunk.insert(chunk.end(), one.begin(), one.end());
    }
    const uint64_t before = residentKiB();
    std::atomic<bool> writer_done{false};
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        while (written < (uint64_t{1} << 30)) {
            int error = 0;
            const long n = ws::Send(launcher, chunk.data(), chunk.size(), error);
            if (n < 0 && error != ws::WSAEWOULDBLOCK) {
                break; // the watcher dropped the connection
            }
            if (n > 0) {
                written += static_cast<uint64_t>(n);
            }
        }
        writer_done = true;
    });
    size_t largest = 0;
    while (!writer_done) {
        ServiceFeed();
        largest = std::max(largest, feedLink().input.capacity());
    }
    writer.join();
    ws::Close(launcher);
    EXPECT_LE(largest, FEED_QUEUE_LIMIT + FEED_READ_BYTES);
    EXPECT_LT(residentKiB(), before + 64 * 1024);
    // Taken as it comes, a pump at a time: the source is never cut.
    EXPECT_GE(written, uint64_t{1} << 30);
    EXPECT_EQ(log.all().find("netplay: the spectator feed was closed"), std::string::npos);
}

// One player's inputs record of match 1 for one frame: P1's buttons are 2 * frame, P2's one more.
std::vector<uint8_t> oneFrame(uint8_t side, uint32_t frame) {
    std::vector<uint8_t> body = le32(frame);
    body.push_back(1);
    const std::vector<uint8_t> buttons = le32(2 * frame + side);
    const std::vector<uint8_t> sticks = le32(NEUTRAL_STICKS);
    body.insert(body.end(), buttons.begin(), buttons.end());
    body.insert(body.end(), sticks.begin(), sticks.end());
    return record(message(FEED_INPUTS, side, 1, body));
}

// A watcher joins a long match: the launcher writes the whole backlog at once, as it does for every
// new connection, up to the most it keeps (16 MiB). Every frame arrives over one connection, also
// the ones further ahead than a watcher stores while it has not played up to them.
TEST(SpectatorFeed, ALateWatcherTakesTheWholeBacklogOverOneConnection) {
    for (const size_t backlog_bytes : {size_t{6} << 20, size_t{16} << 20}) {
        SCOPED_TRACE(backlog_bytes);
        LogLines log;
        FeedSession feed(true);
        Session& s = session();
        s.phase = PHASE_ROLLBACK;
        s.match = 1;
        std::vector<uint8_t> backlog;
        uint32_t frames = 0;
        while (backlog.size() + 2 * oneFrame(0, 0).size() <= backlog_bytes) {
            for (const uint8_t side : {uint8_t{0}, uint8_t{1}}) {
                const std::vector<uint8_t> one = oneFrame(side, frames);
                backlog.insert(backlog.end(), one.begin(), one.end());
            }
            ++frames;
        }
        const ws::Socket launcher = feed.accept();
        ASSERT_NE(launcher, ws::NO_SOCKET);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            size_t at = 0;
            while (at < backlog.size() && !done) {
                int error = 0;
                const long n = ws::Send(launcher, backlog.data() + at, backlog.size() - at, error);
                if (n > 0) {
                    at += static_cast<size_t>(n);
                } else if (error != ws::WSAEWOULDBLOCK) {
                    break;
                }
            }
        });
        const auto known = [] {
            return std::min(feedLink().players[0].first_missing,
                            feedLink().players[1].first_missing);
        };
        bool again = false;
        for (int i = 0; i < 20000 && known() < frames && !again; ++i) {
            const uint32_t before = known();
            ServiceFeed();
            int error = 0;
            const ws::Socket other = ws::Accept(feed.listener, nullptr, error);
            again = other != ws::NO_SOCKET;
            ws::Close(other);
            if (known() == before) {
                // Nothing new: the watcher plays the frames it has.
                s.current = known();
                std::this_thread::sleep_for(1ms);
            }
        }
        done = true;
        writer.join();
        EXPECT_FALSE(again) << "the watcher connected again";
        EXPECT_EQ(log.all().find("netplay: the spectator feed was"), std::string::npos);
        EXPECT_EQ(known(), frames);
        for (const uint32_t frame : {0u, frames / 2, frames - 1}) {
            for (const int side : {0, 1}) {
                ASSERT_EQ(feedLink().players[side].inputs.count(frame), 1u) << frame;
                EXPECT_EQ(feedLink().players[side].inputs.at(frame).buttons,
                          2 * frame + static_cast<uint32_t>(side));
            }
        }
        ws::Close(launcher);
    }
}

// A launcher that closes the feed again and again: the first few losses have a line each, the rest
// only the count when the session closes.
TEST(SpectatorFeed, LostConnectionsAreLoggedAFewTimesThenCounted) {
    LogLines log;
    {
        FeedSession feed(true);
        for (uint64_t cut = 0; cut < FEED_LOST_LINES + 2; ++cut) {
            const ws::Socket launcher = feed.accept();
            ASSERT_NE(launcher, ws::NO_SOCKET);
            ws::Close(launcher);
            for (int i = 0; i < 2000 && feedLink().lost == cut; ++i) {
                ServiceFeed();
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(feedLink().lost, cut + 1);
        }
    }
    const std::string lines = log.all();
    const std::string line = "netplay: the spectator feed was closed by the launcher";
    size_t count = 0;
    for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, FEED_LOST_LINES) << lines;
    EXPECT_NE(lines.find(line + " (3 so far)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("netplay: the spectator feed was lost 5 times in this session"),
              std::string::npos)
        << lines;
}

TEST(SpectatorFeed, AWatcherTakesOnlyTheRecordsOfItsMatch) {
    LogLines log;
    FeedSession feed(true);
    Session& s = session();
    std::vector<uint8_t> input;
    // A length in one read, its body in the next.
    const std::vector<uint8_t> point = record(message(6, 1, 0, [] {
        std::vector<uint8_t> body = le32(0x1234);
        body.push_back(1);
        const std::vector<uint8_t> setup = le32(77);
        body.insert(body.end(), setup.begin(), setup.end());
        body.push_back(2);
        return body;
    }()));
    input.assign(point.begin(), point.begin() + 2);
    EXPECT_EQ(TakeFeedRecords(input), 0u);
    input.insert(input.end(), point.begin() + 2, point.end());
    EXPECT_EQ(TakeFeedRecords(input), 1u);
    EXPECT_TRUE(input.empty());
    EXPECT_TRUE(feedLink().players[1].meeting_point);
    EXPECT_EQ(feedLink().players[1].nonce, 0x1234u);
    EXPECT_EQ(feedLink().players[1].setup, std::vector<uint32_t>{77});
    EXPECT_NE(log.all().find("netplay: P2's game is at the meeting point"), std::string::npos);

    // Not in a match: picks and meeting points of the next match are skipped, its inputs kept.
    std::vector<uint8_t> picks = {1};
    const std::vector<uint8_t> pick = le32(0xABCD);
    picks.insert(picks.end(), pick.begin(), pick.end());
    const Message next_picks = message(5, 0, 1, picks);
    DispatchFeedRecord(next_picks.data, static_cast<size_t>(next_picks.length));
    EXPECT_TRUE(feedLink().players[0].picks.empty());
    const Message this_picks = message(5, 0, 0, picks);
    DispatchFeedRecord(this_picks.data, static_cast<size_t>(this_picks.length));
    EXPECT_EQ(feedLink().players[0].picks, std::vector<uint32_t>{0xABCD});

    // Inputs: count 100 with 40 records present stores 40 frames.
    std::vector<uint8_t> inputs = le32(0);
    inputs.push_back(100);
    for (uint32_t frame = 0; frame < 40; ++frame) {
        const std::vector<uint8_t> buttons = le32(frame);
        const std::vector<uint8_t> sticks = le32(NEUTRAL_STICKS);
        inputs.insert(inputs.end(), buttons.begin(), buttons.end());
        inputs.insert(inputs.end(), sticks.begin(), sticks.end());
    }
    const Message forty = message(7, 0, 1, inputs);
    DispatchFeedRecord(forty.data, static_cast<size_t>(forty.length));
    EXPECT_EQ(feedLink().players[0].inputs.size(), 40u);
    EXPECT_EQ(feedLink().players[0].first_missing, 40u);
    const Message wrong_match = message(7, 1, 5, inputs);
    DispatchFeedRecord(wrong_match.data, static_cast<size_t>(wrong_match.length));
    EXPECT_TRUE(feedLink().players[1].inputs.empty());

    // In a match: records as far as 216,000 frames ahead are stored, not one more.
    s.phase = PHASE_ROLLBACK;
    s.match = 1;
    s.current = 10;
    for (const uint32_t frame : {10u + 216000u, 10u + 216001u}) {
        std::vector<uint8_t> one = le32(frame);
        one.push_back(1);
        const std::vector<uint8_t> bytes = le32(5);
        one.insert(one.end(), bytes.begin(), bytes.end());
        one.insert(one.end(), bytes.begin(), bytes.end());
        const Message m = message(7, 1, 1, one);
        DispatchFeedRecord(m.data, static_cast<size_t>(m.length));
        std::vector<uint8_t> check = le32(frame);
        for (const uint32_t hash : {1u, 2u}) {
            const std::vector<uint8_t> word = le32(hash);
            check.insert(check.end(), word.begin(), word.end());
        }
        check.push_back(0);
        const Message c = message(8, 1, 1, check);
        DispatchFeedRecord(c.data, static_cast<size_t>(c.length));
    }
    EXPECT_EQ(feedLink().players[1].inputs.count(10 + 216000), 1u);
    EXPECT_EQ(feedLink().players[1].inputs.count(10 + 216001), 0u);
    EXPECT_EQ(s.peer_checks.count(10 + 216000), 1u);
    EXPECT_EQ(s.peer_checks.count(10 + 216001), 0u);

    // Leaving: the first leave counts, a second one is ignored.
    std::vector<uint8_t> left = le32(300);
    left.push_back(1);
    const Message first_leave = message(9, 0, 1, left);
    DispatchFeedRecord(first_leave.data, static_cast<size_t>(first_leave.length));
    left = le32(400);
    left.push_back(0);
    const Message second_leave = message(9, 0, 1, left);
    DispatchFeedRecord(second_leave.data, static_cast<size_t>(second_leave.length));
    EXPECT_TRUE(feedLink().players[0].left);
    EXPECT_EQ(feedLink().players[0].left_frame, 300u);
    EXPECT_TRUE(feedLink().players[0].left_before_end);
    EXPECT_NE(log.all().find("netplay: P1's game left the match at frame 300 before its end"),
              std::string::npos);

    // A bad magic or a short record is skipped.
    Message bad = forty;
    bad.data[0] = 'X';
    DispatchFeedRecord(bad.data, static_cast<size_t>(bad.length));
    DispatchFeedRecord(forty.data, 7);
}

} // namespace
