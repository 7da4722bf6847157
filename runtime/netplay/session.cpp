// The session's configuration, opening and closing, its public state and the picks.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace netplay {

// Opens and closes a netplay session and shares its settings, picks and results with other
// threads. SetConfig and Stop only leave a request in a locked slot; TakeConfig, run at a frame
// start, acts on it by ending the current session and opening the requested one, as a player with
// a UDP socket or as a watcher fed by the spectator feed. EndMatch is the one way down: it
// reports, restores the clocks, releases handles and resets the record. Outgoing feed messages are
// queued here with a length prefix.
std::atomic<uint8_t> g_stop{0};
std::atomic<uint8_t> g_waiting{0};
std::atomic<uint32_t> g_desync_frame{0};
std::atomic<uint32_t> g_confirmed_frame{0};
std::atomic<uint32_t> g_tally_count{0};
std::atomic<uint32_t> g_tally_last{0};

namespace {

// Limit of the feed's output queue, prefixes included: 4 x 2^20 = 4194304 bytes.
constexpr size_t FEED_QUEUE_BYTES = 4u << 20;

// The config lock and the pending slot.
struct Pending {
    // Guards both fields below. SetConfig and Stop each overwrite what the other left, so the last
    // call wins and a config and a stop request are never both pending.
    std::mutex lock;
    std::optional<Config> config;
    bool stop_request = false;
};

// Built on first call, which C++ makes thread-safe, so no start-up order matters; picks() and
// published() work the same way.
Pending& pending() {
    static Pending value;
    return value;
}

// Overwrites the raw log pointer without closing it, so EndMatch closes the log and the socket
// first.
void resetRecord(Session& s) {
    s = Session{};
}

const char* modeName(const Session& s) {
    return s.rollback ? "rollback" : "lockstep";
}

// A watcher has no socket of its own: both players' records come from the feed.
void openWatching(const Config& config) {
    // The feed address was already parsed into the session by open().
    Session& s = session();
    s.feed_on = true;
    s.watching = true;
    s.back_ends_match = config.back_ends_match != 0;
    s.side = 0;
    s.delay = 0;
    s.rollback = true;
    if (!config.log_path.empty()) {
        s.log = std::fopen(config.log_path.c_str(), "w");
        if (s.log) {
            // Line buffering, so that the log can be read while the match runs. A log that cannot
            // be opened costs only the log, not the session.
            std::setvbuf(s.log, nullptr, _IOLBF, 1 << 16);
        } else {
            logMessage(2, "netplay: cannot write the netplay log %s", config.log_path.c_str());
        }
    }
    s.active = true;
    s.phase = PHASE_CONFIGURED;
    s.match = 0;
    s.last_left = -1;
    g_desync_frame.store(0);
    ResetWatchPlayers();
    s.peer_checks.clear();
    g_state.store(STATE_CONFIGURED);
    logMessage(4, "netplay: watching, both players' inputs from the feed at %s",
               config.feed.c_str());
}

// Expects the clean record that EndMatch leaves. On false the session stays inactive and the
// public state stays off.
bool open(const Config& config) {
    Session& s = session();
    if (config.watch) {
        if (!ParseAddress(config.feed, s.feed)) {
            // The feed is a watcher's only source of inputs, so a bad address refuses the session;
            // for a player below it only turns the feed off.
            logMessage(3, "netplay: the spectator feed must be ip:port, not %s",
                       config.feed.c_str());
            return false;
        }
        openWatching(config);
        return true;
    }
    if (!ParseAddress(config.peer, s.peer)) {
        logMessage(3, "netplay: the peer must be ip:port, not %s", config.peer.c_str());
        return false;
    }
    std::vector<uint8_t> secret;
    // Checked before the socket is opened, so refusing needs no cleanup. A named source with a
    // malformed secret stops the match rather than letting it go on without authentication.
    if (!config.secret_source.empty() && !ParseSecret(config.secret, secret)) {
        // The value itself stays out of the log.
        logMessage(3,
                   "netplay: the meeting secret of %s is not 32 to 128 hex digits, the match "
                   "is not started",
                   config.secret_source.c_str());
        return false;
    }
    int error = 0;
    s.socket = host::winsock::OpenUdp(
        {config.loopback ? host::winsock::LOOPBACK : host::winsock::ANY, config.local_port}, error);
    if (s.socket == host::winsock::NO_SOCKET) {
        logMessage(3, "netplay: cannot bind UDP port %u", config.local_port);
        // Not in a match and not yet active, so this only cleans up and resets the record.
        EndMatch();
        return false;
    }
    s.local_port = config.local_port;
    s.meeting.SetSecret(secret);
    s.side = config.side != 0 ? 1 : 0;
    s.rollback = config.rollback != 0;
    // A negative delay asks for the default: -1 gives 1 frame under rollback and 2 in lockstep.
    // Others are capped, so 12 becomes 8, and 0 stays 0.
    s.delay = config.delay < 0 ? (s.rollback ? 1 : 2) : std::min(config.delay, 8);
    s.lag = std::max(config.lag, 0);
    s.jitter = std::max(config.jitter, 0);
    // A percentage, held to 90 so that some datagrams still get through: 100 becomes 90.
    s.loss = std::clamp(config.loss, 0, 90);
    if (!config.log_path.empty()) {
        s.log = std::fopen(config.log_path.c_str(), "w");
        s.log_path = config.log_path;
        if (s.log) {
            std::setvbuf(s.log, nullptr, _IOLBF, 1 << 16);
        } else {
            logMessage(2, "netplay: cannot write the netplay log %s", config.log_path.c_str());
        }
    }
    if (!config.feed.empty()) {
        if (ParseAddress(config.feed, s.feed)) {
            s.feed_on = true;
        } else {
            logMessage(2, "netplay: the spectator feed must be ip:port, not %s",
                       config.feed.c_str());
        }
    }
    s.back_ends_match = config.back_ends_match != 0;
    s.active = true;
    s.phase = PHASE_CONFIGURED;
    s.match = 0;
    s.last_left = -1;
    // The public atomics live outside the session record, so resetting the record does not clear
    // them.
    g_desync_frame.store(0);
    g_state.store(STATE_CONFIGURED);
    const bool simulated = s.lag != 0 || s.jitter != 0 || s.loss != 0;
    logMessage(4, "netplay: UDP %u, side %d, %s with %d frames of delay%s%s", s.local_port, s.side,
               modeName(s), s.delay, s.feed_on ? ", a feed for spectators" : "",
               simulated ? "," : "");
    if (simulated) {
        logMessage(4,
                   "netplay: simulated network on what this game sends: %d ms + up to %d ms, "
                   "%d%% lost",
                   s.lag, s.jitter, s.loss);
    }
    if (!s.meeting.Authenticated()) {
        logMessage(4, "netplay: no meeting secret: the meeting is not authenticated, a game "
                      "that can reach this port may take the other game's place");
    }
    return true;
}

} // namespace

Picks& picks() {
    static Picks value;
    return value;
}

void EmptyPicks() {
    Picks& all = picks();
    std::lock_guard guard(all.lock);
    all.own.clear();
    all.peer.clear();
    all.peer_received = false;
}

Published& published() {
    static Published value;
    return value;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The picks lock is released before the slot's lock is taken, so the two are never held together
// here.
void SetConfig(const Config& config) {
    EmptyPicks();
    g_stop.store(0);
    Pending& slot = pending();
    std::lock_guard guard(slot.lock);
    slot.stop_request = false;
    slot.config = config;
}

void Stop() {
    // Visible at once to readers of the atomic, while the teardown itself waits for TakeConfig.
    g_stop.store(1);
    Pending& slot = pending();
    std::lock_guard guard(slot.lock);
    slot.config.reset();
    slot.stop_request = true;
}

void TakeConfig() {
    Pending& slot = pending();
    std::lock_guard guard(slot.lock);
    if (slot.stop_request) {
        EndMatch();
        slot.stop_request = false;
    }
    if (!slot.config) {
        return;
    }
    // A new config replaces whatever session runs, even when no stop was requested. It must come
    // before open(), which would otherwise overwrite a live socket and log.
    EndMatch();
    const Config config = std::move(*slot.config);
    slot.config.reset();
    open(config);
}

// Keeps its value after EndMatch, until the next session opens.
uint32_t DesyncFrame() {
    return g_desync_frame.load();
}

uint32_t ConfirmedFrame() {
    return g_confirmed_frame.load();
}

bool IsWaiting() {
    return g_waiting.load() != 0;
}

bool MatchSummary(::MatchSummary& out) {
    Published& p = published();
    std::lock_guard guard(p.summary_lock);
    // When no summary is valid, `out` is left untouched.
    if (p.summary_valid) {
        out = p.summary;
    }
    return p.summary_valid;
}

Stats* GetStats(Stats* out) {
    Published& p = published();
    std::lock_guard guard(p.stats_lock);
    *out = p.stats;
    return out;
}

void NoteCrtRandom(uint32_t value) {
    g_tally_count.fetch_add(1);
    g_tally_last.store(value);
}

void SetLocalPicks(const uint32_t* words, size_t count) {
    count = std::min(count, MAX_PICKS);
    {
        Picks& all = picks();
        std::lock_guard guard(all.lock);
        all.own.assign(words, words + count);
    }
    session().last_picks_ns = 0;
    logMessage(1, "netplay: this player picked %08X", count ? words[0] : 0);
}

// `count` is the room in `words` on entry and the number copied on success; with nothing received,
// both stay as they were.
bool GetPeerPicks(uint32_t* words, size_t& count) {
    Picks& all = picks();
    std::lock_guard guard(all.lock);
    if (!all.peer_received) {
        return false;
    }
    count = std::min(count, all.peer.size());
    std::copy_n(all.peer.begin(), count, words);
    return true;
}

void SendPicks() {
    Session& s = session();
    Message message;
    {
        Picks& all = picks();
        std::lock_guard guard(all.lock);
        BuildPicks(message, static_cast<uint8_t>(s.side), s.match, all.own);
        // The peer gets a message even when no picks are made yet; the feed gets its copy,
        // differing in byte 4, only once there are some.
        if (!all.own.empty()) {
            Message copy = message;
            copy.data[4] = 5;
            FeedSend(copy);
        }
    }
    Send(message);
}

void FeedSend(const Message& message) {
    Session& s = session();
    if (!s.feed_on || s.watching || message.length <= 0) {
        return;
    }
    const size_t length = static_cast<size_t>(message.length);
    // A message that does not fit is dropped whole, so the records already queued stay well
    // framed. The warning comes once per session.
    if (s.feed_bytes + length + 2 > FEED_QUEUE_BYTES) {
        if (!s.feed_dropping_logged) {
            s.feed_dropping_logged = true;
            logMessage(2, "netplay: the launcher does not read the spectator feed: dropping "
                          "what it carries");
        }
        return;
    }
    std::vector<uint8_t> record(length + 2);
    // Length in two bytes, low byte first: 300 is stored as 2C 01.
    record[0] = static_cast<uint8_t>(length);
    record[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(record.data() + 2, message.data, length);
    s.feed_bytes += record.size();
    s.feed_queue.push_back(std::move(record));
}

bool ParseAddress(const std::string& text, host::winsock::Address& address) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string port_text = text.substr(colon + 1);
    // At most five digits, so strtoul cannot overflow; signs and spaces, which it would accept,
    // are refused. "70000" passes here and fails the range check below.
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // A port above 65535 is refused, never taken modulo 65536.
    const unsigned long port = std::strtoul(port_text.c_str(), nullptr, 10);
    uint32_t ip = 0;
    if (port > 65535 || !host::winsock::ParseIpv4(text.substr(0, colon).c_str(), ip)) {
        return false;
    }
    // Written only on success, so a refused text leaves the caller's address unchanged.
    address = {ip, static_cast<uint16_t>(port)};
    return true;
}

// Also runs with no session open, as before a first config. The order matters: everything that
// reads the record or writes the log comes before the handles are closed and the record is reset.
void EndMatch() {
    Session& s = session();
    if (s.phase == PHASE_LOCKSTEP || s.phase == PHASE_ROLLBACK) {
        logMessage(4, "netplay: the match in sync was ended at frame %u", s.current);
        if (s.feed_on && !s.watching) {
            // Remaining inputs are queued ahead of the leave record, and both before CloseFeed.
            FeedInputs(true);
            Message leave;
            BuildHeader(leave, FEED_LEAVE, static_cast<uint8_t>(s.side), s.match);
            Put32(leave, s.current);
            Put8(leave, 1);
            FeedSend(leave);
        }
    }
    if (DesyncDetailPending()) {
        ReportDesyncDetail();
    }
    // Covers a session that opened but never reached a match, too.
    if (s.active) {
        GameAdapter::StopDeterministicRandom();
        StopRollbackClocks();
        d3d::BeginFrame(false);
    }
    // The stop has been carried out; left set, it would carry over into the next session.
    g_stop.store(0);
    CloseFeed();
    host::winsock::Close(s.socket);
    if (s.log) {
        std::fclose(s.log);
    }
    // Datagrams still held back by the simulated lag belong to this session: they never reach
    // the next session's peer.
    ClearLagQueue();
    resetRecord(s);
    g_state.store(STATE_OFF);
}

} // namespace netplay
