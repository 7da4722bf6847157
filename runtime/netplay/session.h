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
#include "runtime/netplay/desync_wire.h"
#include "runtime/netplay/input_queue.h"
#include "runtime/netplay/meeting.h"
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

// The C runtime's random tally: how many numbers it gave and the last one.
struct Tally {
    uint32_t count = 0;
    uint32_t last = 0;
};

// This game's side of the desync detail, from the first desync of a match.
struct DesyncState {
    bool active = false;
    bool reported = false;
    uint32_t frame = 0;
    uint32_t first = 0;
    std::map<uint32_t, CheckRecord> records;
    std::map<uint32_t, std::pair<InputRecord, InputRecord>> inputs; // P1's and P2's
    int64_t start_ns = 0;
    int64_t last_records_ns = 0;
    uint32_t differing = 0xFFFFFFFF;
    uint32_t before = 0xFFFFFFFF;
    bool differs = false;
    bool random_only = false;
};

// Why the pump dropped a datagram.
enum class Drop : uint8_t {
    None,
    Short,     // fewer bytes than a header
    Foreign,   // not from the peer's address, or this game's own sent back
    BadHeader, // no "TQBR" magic, or a type the transport has no case for
    BadTag,    // after READY: no key for its match, or a missing or wrong tag
    BadBody,   // shorter than its type's body
};
inline constexpr size_t DROP_KINDS = 6;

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
    std::string log_path;
    bool feed_on = false;
    host::winsock::Address feed;
    bool watching = false;
    bool back_ends_match = false;
    uint32_t phase = PHASE_CLOSED;
    uint16_t match = 0;
    int32_t last_left = -1;

    // The meetings and the keys they agreed.
    Meeting meeting;
    int64_t last_picks_ns = 0;
    // Datagrams dropped since the session opened, by Drop, and within the current match.
    uint64_t dropped[DROP_KINDS] = {};
    uint64_t dropped_in_match[DROP_KINDS] = {};

    // Both sides' inputs of the match, what the peer acknowledged and how far it has got.
    InputQueue inputs;

    // What the receiving side fills.
    std::map<uint32_t, CheckBody> peer_checks;
    int64_t last_answer_ns = 0;
    // The peer's inputs of the match being played have come: it meets no more.
    bool peer_in_match = false;

    // The match.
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
    uint32_t match_mxcsr = 0;
    bool focus = true;

    // Rollback frames.
    InputMap used; // the remote input given to the game at each frame, received or predicted
    std::map<uint32_t, Tally> tallies;
    std::map<uint32_t, ::MatchSummary> summaries;
    bool resimulating = false;
    uint32_t resimulate_until = 0;
    int64_t rollback_ns = 0;
    uint32_t last_rollback_frame = 0;
    bool loading = false;
    uint32_t stable_frames = 0;
    uint32_t last_reads = 0;
    uint32_t last_switches = 0;
    uint32_t timed_frame = 0;
    int64_t timed_ns = 0;
    uint32_t ahead_count = 0;
    uint32_t ahead_frame = 0;
    int64_t last_pacing_ns = 0;
    int64_t last_check_ns = 0;
    uint32_t last_check_waits = 0;
    uint32_t last_check_rollbacks = 0;
    uint32_t back_scan = 0;

    // Sync checks.
    std::map<uint32_t, CheckRecord> own_records;
    std::map<uint32_t, CheckBody> own_sent;
    uint32_t next_check = 0;

    // The desync detail: this game's and the other's.
    DesyncState detail;
    PeerDetail peer_detail;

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
// Empties both players' picks.
void EmptyPicks();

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
// At the top of a new frame f that is drawn: when f is a capture frame or F3 was pressed in the
// match, asks the renderer for a capture of the next frame shown (f + 1), named by that frame.
void AskCapture(uint32_t f);
// While a match runs (on), F3 comes to AskCapture instead of straight to the renderer.
void TakeCaptureKey(bool on);

// The transport.
std::mt19937& networkRandom();
void Send(const Message& message);
void Pump();
void SendInputs();
InputRecord ReadLocalInput();
// Drops every datagram the simulated lag still holds.
void ClearLagQueue();
// Dispatches one datagram from the peer's address whose tag has been checked and removed (READY
// carries none); BadHeader or BadBody when it was dropped for its form.
Drop Dispatch(const uint8_t* bytes, size_t length);
// One datagram from the peer's address: the header, the tag (checked and removed), then the body
// by its type. What it was dropped for, Drop::None when taken; not counted.
Drop Receive(const uint8_t* bytes, size_t length);
// Counts a dropped datagram and logs it (the first few of each kind).
void NoteDrop(Drop why, size_t length, const host::winsock::Address& from);
// The line of the datagrams dropped in the match being left, when there were any.
void ReportMatchDrops();

// The session's opening and closing, at each frame start.
void TakeConfig();
void SendReady(uint16_t match);

// The clocks of a rollback match, also for a watched one: drains the loader, starts the
// frame-locked guest clock and sound, and arms the rollback engine at `frame`; false, with both
// clocks back to real time, when the engine cannot arm.
bool StartRollbackClocks(X86Context& context, uint32_t frame);
// Disarms the engine (when armed) and puts both clocks back to real time.
void StopRollbackClocks();
// The top of a rollback frame: deterministic random numbers, guest clock and engine log of
// `frame`; drawn and heard unless it runs `again`.
void RunRollbackFrame(uint32_t frame, X86Context& context, bool again);

// The sync check.
void CheckSync(uint32_t frame, bool confirmed);
void ResetChecks();

// The desync detail: started by the first desync of a match at check frame G.
void StartDesyncDetail(uint32_t frame);
void SendDesyncRecords();
void TryReportDesyncDetail();
void ReportDesyncDetail();
// Active and not yet reported.
bool DesyncDetailPending();
// Each frame start: the report after 2 s, the records again every 250 ms.
void ServiceDesyncDetail();
// A type 10 datagram of this match.
void ReceiveDesyncMessage(const uint8_t* bytes, size_t length);
std::string FormatInput(const InputRecord& input);

// The memory dumps and log notes of each frame run.
void DumpMemory();
void OnFocusChange();
// A frame switch: the variable as atoi reads it, -1 when unset.
int32_t EnvFrame(const char* name);

// The published statistics, changed under their lock.
template <typename Change>
void ChangeStats(Change change) {
    Published& p = published();
    std::lock_guard guard(p.stats_lock);
    change(p.stats);
}

} // namespace netplay
