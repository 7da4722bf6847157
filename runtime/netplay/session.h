#pragma once

// The session record and what the netplay files share; game thread only unless said.

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "host/winsock/winsock.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/wire.h"

namespace netplay {

enum Phase : uint32_t {
    PHASE_CLOSED = 0,
    PHASE_CONFIGURED = 1,
    PHASE_MEETING = 2,
    PHASE_LOCKSTEP = 3,
    PHASE_ROLLBACK = 4,
};

struct CheckRecord {
    uint32_t state_hash = 0;
    uint32_t counters_hash = 0;
    bool loading = false;
    uint32_t mxcsr = 0;
    char fighters[160] = {};
    struct Block {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
};

using InputMap = std::map<uint32_t, InputRecord>;

struct Session {
    bool active = false;
    host::winsock::Socket socket = host::winsock::NO_SOCKET;
    uint16_t local_port = 0;
    host::winsock::Address peer;
    int side = 0;
    int delay = 1;
    bool rollback = true;
    int lag = 0;
    int jitter = 0;
    int loss = 0;
    std::FILE* log = nullptr;
    bool feed_on = false;
    host::winsock::Address feed;
    bool watching = false;
    bool back_ends_match = false;
    uint32_t phase = PHASE_CLOSED;
    uint16_t match = 0;
    int32_t last_left = -1;

    // The meeting.
    uint32_t own_nonce = 0;
    uint32_t peer_nonce = 0;
    bool peer_ready = false;
    int32_t peer_delay = -1;
    uint32_t seed = 0;
    bool meeting_done = false;
    std::vector<uint32_t> own_setup;
    std::vector<uint32_t> peer_setup;
    int64_t last_picks_ns = 0;

    // What the receiving side fills.
    InputMap remote;
    uint32_t first_missing = 0;
    uint32_t peer_ack = 0;
    uint32_t peer_frame = 0;
    uint32_t peer_lead = 0;
    std::map<uint32_t, CheckBody> peer_checks;
    int64_t last_answer_ns = 0;

    // The match.
    InputMap local;
    uint32_t current = 0;
    uint32_t agreed = 0;
    uint32_t intro = 120;
    uint32_t back_frame = 0xFFFFFFFF;
    uint32_t previous_buttons[2] = {};
    uint32_t frame_word = 0;
    bool frame_word_fresh = false;
    bool desync_found = false;
    bool loading_copy = false;
    uint32_t fed = 0;
    int64_t match_start_ns = 0;

    // Sync checks.
    std::map<uint32_t, CheckRecord> own_records;
    std::map<uint32_t, CheckBody> own_sent;
    uint32_t next_check = 0;

    // The spectator feed's output queue.
    std::deque<std::vector<uint8_t>> feed_queue;
    size_t feed_bytes = 0;
    bool feed_dropping_logged = false;
};

Session& session();

// The public atomics.
extern std::atomic<uint32_t> g_state;
extern std::atomic<uint8_t> g_stop;
extern std::atomic<uint8_t> g_waiting;
extern std::atomic<uint32_t> g_desync_frame;
extern std::atomic<uint32_t> g_confirmed_frame;
extern std::atomic<uint32_t> g_tally_count;
extern std::atomic<uint32_t> g_tally_last;

// The picks lock and what it guards.
struct Picks {
    std::mutex lock;
    std::vector<uint32_t> own;
    std::vector<uint32_t> peer;
    bool peer_received = false;
};
Picks& picks();

// The summary lock and the stored summary; the statistics lock and record.
struct Published {
    std::mutex summary_lock;
    ::MatchSummary summary;
    bool summary_valid = false;
    std::mutex stats_lock;
    Stats stats;
};
Published& published();

// Monotonic nanoseconds.
int64_t NowNs();

// The start-up values of the environment and the test switches.
struct Poke {
    bool set = false;
    uint32_t frame = 0;
    uint32_t address = 0;
    uint32_t value = 0;
};

struct Switches {
    bool stick_noise = false;
    bool raw_sticks = false;
    bool data = false;
    bool no_detail = false;
    bool old_sync = false;
    int32_t lead_frames = 45;
    int32_t frame_cost_us = 0;
    Poke poke;
};
const Switches& switches();
// Reads the switches from the environment (Init does it once at start-up).
void ReadSwitches();
// Parsers of the test switches' texts.
bool ParsePoke(const char* text, Poke& poke);
std::vector<uint32_t> ParseFrameList(const char* text);
// The environment configuration, when the variables make one.
std::optional<Config> ConfigFromEnvironment();
// The frames of NET_CAPTURE_AT, read once on first use.
const std::vector<uint32_t>& CaptureAt();

// The transport.
std::mt19937& networkRandom();
void Send(const Message& message);
void Pump();
void SendInputs();
InputRecord ReadLocalInput();
// Drops every datagram the simulated lag still holds.
void ClearLagQueue();
// Dispatches one received datagram (the pump's filter passed it).
void Dispatch(const uint8_t* bytes, size_t length);

// The session's opening and closing, at each frame start.
void TakeConfig();
void SendReady(uint16_t match);

// The sync check.
void CheckSync(uint32_t frame, bool confirmed);
void ResetChecks();

} // namespace netplay
