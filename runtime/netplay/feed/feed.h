#pragma once

// The spectator feed: one TCP connection to the launcher carrying records (a 2-byte
// little-endian length, then a netplay message). Every connection opens with the launcher's
// token (BRUX_FEED_TOKEN, when set); after it a player's game only writes its own records and a
// watching game only reads both players'. Serviced inside the pump, on the game's main thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/winsock/winsock.h"
#include "runtime/netplay/wire.h"

namespace netplay {

inline constexpr size_t FEED_QUEUE_LIMIT = 4u << 20;
inline constexpr size_t FEED_SEND_BYTES = 65536;
inline constexpr size_t FEED_READ_BYTES = 16384;
// A watcher reads at most this much in one pump; the rest waits for the next.
inline constexpr size_t FEED_PUMP_READ_BYTES = 4u << 20;
// Lost connections logged one by one in a session; later ones are only counted.
inline constexpr uint64_t FEED_LOST_LINES = 3;
// A watcher stores no record further than this beyond its current frame.
inline constexpr uint32_t FEED_FRAMES_AHEAD = 216000;

// What a watcher knows of one player from the feed. The picks are written under the picks lock;
// the rest is game-thread data.
struct WatchPlayer {
    std::vector<uint32_t> picks;
    bool meeting_point = false;
    uint32_t nonce = 0;
    std::vector<uint32_t> setup;
    std::map<uint32_t, InputRecord> inputs;
    uint32_t first_missing = 0; // every lower frame is in `inputs`
    bool left = false;
    uint32_t left_frame = 0;
    bool left_before_end = false;
};

struct FeedLink {
    host::winsock::Socket socket = host::winsock::NO_SOCKET;
    bool connected = false;
    int64_t next_attempt_ns = 0;
    size_t front_sent = 0;      // bytes of the queue's first record already written
    uint64_t lost = 0;          // connections lost in this session
    std::vector<uint8_t> input; // read, not yet taken as whole records
    WatchPlayer players[2];
};

FeedLink& feedLink();

// The pump's feed step: connect (every 500 ms at most), write the queue, and when watching read
// and dispatch what came.
void ServiceFeed();
// At the session's close: up to 200 ms to write what is queued, then the socket closed and both
// byte strings emptied.
void CloseFeed();
// Both watched players back to nothing (picks under the picks lock).
void ResetWatchPlayers();

// Takes every whole record at the front of `input` and dispatches it; a partial one stays, and so
// does, with all after it, an inputs or check record of this match reaching further ahead than a
// watcher stores (FEED_FRAMES_AHEAD), until this game has come near enough. Returns the number of
// records taken.
size_t TakeFeedRecords(std::vector<uint8_t>& input);
// One record's message (the length already removed), by the watcher's rules.
void DispatchFeedRecord(const uint8_t* bytes, size_t length);

// A watched player's picks (side 0: P1, else P2); false when that player has none.
bool GetWatchedPicks(int side, uint32_t* words, size_t& count);

} // namespace netplay
