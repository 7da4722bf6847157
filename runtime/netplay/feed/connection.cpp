// The feed's TCP connection: non-blocking connect with a retry every 500 ms, the queue written
// from its front, and a watcher's reads.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace netplay {

namespace {

namespace ws = host::winsock;

constexpr int64_t RETRY_NS = 500'000'000;
constexpr int64_t DRAIN_NS = 200'000'000;

// A lost connection's line: the first few of a session, each with the count so far; CloseFeed
// tells the count when more were lost.
void noteLost(FeedLink& link, const char* how) {
    ++link.lost;
    if (link.lost <= FEED_LOST_LINES) {
        logMessage(2, "netplay: the spectator feed %s (%llu so far)", how,
                   static_cast<unsigned long long>(link.lost));
    }
}

void dropConnection(FeedLink& link) {
    ws::Close(link.socket);
    link.socket = ws::NO_SOCKET;
    link.connected = false;
    link.input.clear();
    // A record cut in the middle is dropped, so the next connection starts on a record boundary.
    Session& s = session();
    if (link.front_sent != 0 && !s.feed_queue.empty()) {
        s.feed_bytes -= s.feed_queue.front().size();
        s.feed_queue.pop_front();
    }
    link.front_sent = 0;
}

// The launcher serves only a connection that opens with the token it put in this process's
// environment. A new connection's send buffer is empty, so the token goes out whole or not at
// all; anything short is a failed connection.
bool sendToken(FeedLink& link) {
    const char* value = launcherValue("FEED_TOKEN");
    const std::string_view token = value ? value : "";
    if (token.empty()) {
        return true;
    }
    int error = 0;
    return ws::Send(link.socket, token.data(), token.size(), error) ==
           static_cast<long>(token.size());
}

// False when the connection is (still) not usable.
bool connect(FeedLink& link) {
    if (link.connected) {
        return true;
    }
    if (link.socket == ws::NO_SOCKET) {
        const int64_t now = NowNs();
        if (now < link.next_attempt_ns) {
            return false;
        }
        link.next_attempt_ns = now + RETRY_NS;
        int error = 0;
        link.socket = ws::ConnectTcp(session().feed, error);
        if (link.socket == ws::NO_SOCKET) {
            link.input.clear();
            return false;
        }
    }
    const int result = ws::ConnectResult(link.socket);
    if (result == ws::WSAEWOULDBLOCK) {
        return false;
    }
    if (result != 0 || !sendToken(link)) {
        ws::Close(link.socket);
        link.socket = ws::NO_SOCKET;
        link.input.clear();
        return false;
    }
    link.connected = true;
    link.front_sent = 0;
    logMessage(1, "netplay: spectator feed connected");
    return true;
}

// Sends from the queue's front while the socket takes it. False when the connection failed.
bool write(FeedLink& link) {
    Session& s = session();
    static uint8_t chunk[FEED_SEND_BYTES];
    while (!s.feed_queue.empty()) {
        size_t size = 0;
        size_t skip = link.front_sent;
        for (const std::vector<uint8_t>& record : s.feed_queue) {
            const size_t take = std::min(record.size() - skip, sizeof chunk - size);
            std::memcpy(chunk + size, record.data() + skip, take);
            size += take;
            skip = 0;
            if (size == sizeof chunk) {
                break;
            }
        }
        int error = 0;
        const long sent = ws::Send(link.socket, chunk, size, error);
        if (sent < 0) {
            if (error == ws::WSAEWOULDBLOCK) {
                return true;
            }
            noteLost(link, "could not be written");
            return false;
        }
        size_t done = static_cast<size_t>(sent);
        while (done > 0) {
            std::vector<uint8_t>& front = s.feed_queue.front();
            const size_t rest = front.size() - link.front_sent;
            if (done < rest) {
                link.front_sent += done;
                break;
            }
            done -= rest;
            s.feed_bytes -= front.size();
            s.feed_queue.pop_front();
            link.front_sent = 0;
        }
    }
    return true;
}

// True when `input` starts with a whole record: one TakeFeedRecords held back.
bool recordHeld(const std::vector<uint8_t>& input) {
    return input.size() >= 2 && input.size() - 2 >= (size_t{input[0]} | size_t{input[1]} << 8);
}

// Reads what waits and dispatches the whole records as they arrive, so `input` keeps at most one
// block and a record: a partial one, or one held until this game comes near enough to store it
// (reading waits meanwhile and the rest stays in the launcher's socket). At most
// FEED_PUMP_READ_BYTES go in one pump: a backlog of any size is taken over a few pumps, and a
// source that floods costs each pump a bounded time. False when the launcher closed the
// connection.
bool read(FeedLink& link) {
    uint8_t block[FEED_READ_BYTES];
    TakeFeedRecords(link.input);
    for (size_t taken = 0; taken < FEED_PUMP_READ_BYTES && !recordHeld(link.input);) {
        int error = 0;
        const long received = ws::Receive(link.socket, block, sizeof block, error);
        if (received > 0) {
            link.input.insert(link.input.end(), block, block + received);
            TakeFeedRecords(link.input);
            taken += static_cast<size_t>(received);
            continue;
        }
        if (received < 0 && error == ws::WSAEWOULDBLOCK) {
            break;
        }
        noteLost(link, "was closed by the launcher");
        return false;
    }
    return true;
}

} // namespace

FeedLink& feedLink() {
    static FeedLink value;
    return value;
}

void ServiceFeed() {
    const Session& s = session();
    if (!s.feed_on) {
        return;
    }
    FeedLink& link = feedLink();
    if (!connect(link)) {
        return;
    }
    if (!write(link) || (s.watching && !read(link))) {
        dropConnection(link);
    }
}

void CloseFeed() {
    Session& s = session();
    FeedLink& link = feedLink();
    if (link.connected && !s.watching) {
        const int64_t give_up = NowNs() + DRAIN_NS;
        while (!s.feed_queue.empty() && NowNs() < give_up) {
            const size_t before = s.feed_bytes;
            if (!write(link)) {
                break;
            }
            if (s.feed_bytes == before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (link.lost > FEED_LOST_LINES) {
        logMessage(2, "netplay: the spectator feed was lost %llu times in this session",
                   static_cast<unsigned long long>(link.lost));
    }
    ws::Close(link.socket);
    link.socket = ws::NO_SOCKET;
    link.connected = false;
    link.front_sent = 0;
    link.next_attempt_ns = 0;
    link.lost = 0;
    link.input.clear();
    s.feed_queue.clear();
    s.feed_bytes = 0;
    s.feed_dropping_logged = false;
}

} // namespace netplay
