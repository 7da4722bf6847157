// The frame driver of a match: its start, the inputs of each frame in lockstep, leaving in step
// with the peer, the feed's inputs and the per-frame netplay log line.

#include <thread>
#include <xmmintrin.h>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/feed/watcher.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/session.h"
#include "runtime/netplay/stand_ins.h"
#include "runtime/shell/env.h"
#include "runtime/shell/frame_pacer.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_clock.h"

namespace netplay {

namespace {

constexpr int64_t RESEND_NS = 30'000'000;
constexpr int64_t GIVE_UP_NS = 15'000'000'000;
constexpr int64_t WARN_NS = 1'000'000'000;

uint32_t g_match_mxcsr = 0;

void storeSummary() {
    ::MatchSummary summary;
    GameAdapter::ReadMatchSummary(summary);
    Published& p = published();
    std::lock_guard guard(p.summary_lock);
    p.summary = summary;
    p.summary_valid = true;
}

void leaveNormally(const char* reason) {
    if (!session().desync_found) {
        storeSummary();
    }
    LeaveMatch(reason, STATE_CONFIGURED);
}

void fillDefaults(InputMap& map, uint32_t count) {
    for (uint32_t frame = 0; frame < count; ++frame) {
        map[frame] = InputRecord{};
    }
}

void startMatch(X86Context& context) {
    Session& s = session();
    s.meeting_done = false;
    {
        Picks& all = picks();
        std::lock_guard guard(all.lock);
        all.own.clear();
        all.peer.clear();
        all.peer_received = false;
    }
    ResetChecks();
    g_match_mxcsr = _mm_getcsr();
    ++s.match;
    s.current = 0;
    GameAdapter::StartDeterministicRandom(s.seed, 0);
    s.local.clear();
    s.remote.clear();
    s.peer_checks.clear();
    s.peer_ack = 0;
    s.first_missing = 0;
    s.peer_frame = 0;
    s.peer_lead = 0;
    s.previous_buttons[0] = s.previous_buttons[1] = 0;
    s.frame_word_fresh = false;
    s.fed = 0;
    s.desync_found = false;
    s.agreed = 0;
    s.back_frame = 0xFFFFFFFF;
    s.loading_copy = false;
    GameAdapter::NoteMatchMode();
    {
        Published& p = published();
        std::lock_guard guard(p.summary_lock);
        p.summary_valid = false;
    }
    s.intro = envValue("NET_NO_INTRO") ? 0 : 120;
    fillDefaults(s.remote, s.intro);
    while (s.remote.count(s.first_missing)) {
        ++s.first_missing;
    }
    s.match_start_ns = NowNs();
    {
        Published& p = published();
        std::lock_guard guard(p.stats_lock);
        p.stats = Stats{};
    }
    fillDefaults(s.local, static_cast<uint32_t>(s.delay));
    if (s.rollback) {
        if (!GameAdapter::DrainLoader(context, 10000)) {
            logMessage(2, "netplay: the loader is still busy");
        }
        gclock::Start(0, 0);
        dsound::SetFrameClock(true);
        // This driver runs lockstep frames only: a rollback configuration plays the fallback of
        // a match whose rollback cannot start, without arming the engine.
        logMessage(3, "netplay: rollback cannot start, playing in lockstep");
        dsound::SetFrameClock(false);
        gclock::Stop();
        s.rollback = false;
        s.delay = std::max(s.delay, 2);
        fillDefaults(s.local, static_cast<uint32_t>(s.delay));
    }
    s.phase = PHASE_LOCKSTEP;
    g_state.store(STATE_LOCKSTEP);
    logMessage(4, "netplay: match %u in lockstep, %d frames of delay", s.match, s.delay);
}

// Waits until the remote input of `frame` has arrived; false when the match ended meanwhile.
bool waitForRemote(uint32_t frame) {
    Session& s = session();
    const int64_t start = NowNs();
    int64_t last_resend = start;
    bool warned = false;
    g_waiting.store(1);
    for (;;) {
        if (s.remote.count(frame)) {
            return true;
        }
        Pump();
        if (s.remote.count(frame)) {
            return true;
        }
        const int64_t now = NowNs();
        if (now - last_resend > RESEND_NS) {
            SendInputs();
            last_resend = now;
        }
        if (!warned && now - start > WARN_NS) {
            logMessage(2, "netplay: waiting for the other game's input of frame %u", frame);
            warned = true;
        }
        if (g_stop.load()) {
            LeaveMatch("the match was ended", STATE_ENDED);
            return false;
        }
        if (now - start > GIVE_UP_NS) {
            LeaveMatch("the other game stopped sending", STATE_ENDED);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void poke(uint32_t frame) {
    const Poke& test = switches().poke;
    if (test.set && frame >= test.frame) {
        guest::Write(test.address, test.value);
    }
}

void logLine(const InputRecord& local, const InputRecord& remote) {
    Session& s = session();
    if (!s.log) {
        return;
    }
    std::fprintf(s.log, "%u%s %08X %08X %08X %08X%s%s confirmed %u rand %u ", s.current, "",
                 local.buttons, local.sticks, remote.buttons, remote.sticks, "",
                 s.loading_copy ? " loading" : "", s.agreed, g_tally_count.load());
    GameAdapter::WriteStateText(s.log);
    std::fputc('\n', s.log);
}

void trim() {
    Session& s = session();
    const uint32_t c = s.current;
    if (c <= 64) {
        return;
    }
    const uint32_t acknowledged = s.peer_ack > 64 ? s.peer_ack - 64 : 0;
    s.local.erase(s.local.begin(), s.local.lower_bound(std::min(acknowledged, c - 64)));
    s.remote.erase(s.remote.begin(), s.remote.lower_bound(c - 64));
    if (c > 160) {
        s.own_records.erase(s.own_records.begin(), s.own_records.lower_bound(c - 160));
        s.own_sent.erase(s.own_sent.begin(), s.own_sent.lower_bound(c - 160));
    }
}

void lockstepAfterInput() {
    Session& s = session();
    const uint32_t target = s.current + static_cast<uint32_t>(s.delay);
    s.local[target] = target < s.intro ? InputRecord{} : ReadLocalInput();
    SendInputs();
    FeedInputs(false);
    OnFocusChange();
    if (!waitForRemote(s.current)) {
        return;
    }
    const InputRecord local = s.local.count(s.current) ? s.local[s.current] : InputRecord{};
    const InputRecord remote = s.remote[s.current];
    if (s.back_ends_match && s.back_frame == 0xFFFFFFFF &&
        ((local.buttons | remote.buttons) & BACK_BIT)) {
        s.back_frame = s.current;
    }
    const uint32_t own = static_cast<uint32_t>(s.side);
    const uint32_t other = 1 - own;
    GameAdapter::WriteInput(own, local.buttons & ~BACK_BIT, local.sticks,
                            s.previous_buttons[own] & ~BACK_BIT);
    s.previous_buttons[own] = local.buttons;
    GameAdapter::WriteInput(other, remote.buttons & ~BACK_BIT, remote.sticks,
                            s.previous_buttons[other] & ~BACK_BIT);
    s.previous_buttons[other] = remote.buttons;
    s.agreed = s.current;
    poke(s.current);
    CheckSync(s.current, true);
    if (!s.desync_found) {
        storeSummary();
    }
    DumpMemory();
    logLine(local, remote);
    trim();
    ++s.current;
    GameAdapter::StartDeterministicRandom(s.seed, static_cast<int32_t>(s.current));
    g_confirmed_frame.store(s.current);
    {
        Published& p = published();
        std::lock_guard guard(p.stats_lock);
        p.stats.frame = s.current;
    }
    g_waiting.store(0);
}

} // namespace

void OnFrameStart(uint64_t) {
    TakeConfig();
    Session& s = session();
    if (!s.active) {
        return;
    }
    X86Context* context = hooks::CurrentFrameHook();
    if (s.watching && (s.phase == PHASE_LOCKSTEP || s.phase == PHASE_ROLLBACK)) {
        WatcherFrameStart();
        return;
    }
    if (s.phase == PHASE_LOCKSTEP && !s.watching) {
        if (GameAdapter::MatchLeft()) {
            leaveNormally("the match is over");
        } else if (s.back_frame < s.current) {
            leaveNormally("a player went back to the select screen");
        } else {
            Pump();
        }
        return;
    }
    Pump();
    if (s.meeting_done && context && s.watching) {
        WatcherStartMatch(*context);
    } else if (s.meeting_done && context) {
        startMatch(*context);
    } else if (s.phase == PHASE_CONFIGURED && !s.watching) {
        const int64_t now = NowNs();
        if (now - s.last_picks_ns > 500'000'000) {
            SendPicks();
            s.last_picks_ns = now;
        }
    }
}

void OnBeforeInput(uint64_t) {
    Session& s = session();
    if (!s.active || !s.frame_word_fresh) {
        return;
    }
    GameAdapter::SetFrameInputWord(s.frame_word);
    if (s.phase != PHASE_LOCKSTEP && s.phase != PHASE_ROLLBACK) {
        s.frame_word_fresh = false;
    }
}

void OnAfterInput(uint64_t) {
    Session& s = session();
    if (s.active && s.phase == PHASE_LOCKSTEP && !s.watching) {
        lockstepAfterInput();
    } else if (s.active && s.watching && (s.phase == PHASE_LOCKSTEP || s.phase == PHASE_ROLLBACK)) {
        WatcherAfterInput();
    }
}

void LeaveMatch(const char* reason, uint32_t end_state) {
    Session& s = session();
    logMessage(4, "netplay: leaving the match in sync at frame %u: %s", s.current, reason);
    if (s.feed_on && !s.watching) {
        FeedInputs(true);
        Message leave;
        BuildHeader(leave, FEED_LEAVE, static_cast<uint8_t>(s.side), s.match);
        Put32(leave, s.current);
        Put8(leave, end_state != STATE_CONFIGURED || s.desync_found ? 1 : 0);
        FeedSend(leave);
    }
    s.last_left = s.match;
    GameAdapter::StopDeterministicRandom();
    if (rollback::IsArmed()) {
        rollback::Disarm();
    }
    dsound::SetFrameClock(false);
    gclock::Stop();
    d3d::BeginFrame(false);
    s.phase = PHASE_CONFIGURED;
    g_waiting.store(0);
    // The desync report is written when the desync is found, so nothing is pending here.
    g_state.store(end_state);
}

void FeedInputs(bool force) {
    Session& s = session();
    if (!s.feed_on || s.watching || s.local.empty()) {
        return;
    }
    const uint32_t last = s.local.rbegin()->first;
    if (last < s.fed || (!force && last < s.fed + 3)) {
        return;
    }
    uint32_t frame = std::max(s.local.begin()->first, s.fed < 4 ? 0 : s.fed - 4);
    while (frame <= last) {
        const uint32_t count = std::min<uint32_t>(last - frame + 1, 100);
        Message message;
        BuildHeader(message, FEED_INPUTS, static_cast<uint8_t>(s.side), s.match);
        Put32(message, frame);
        Put8(message, static_cast<uint8_t>(count));
        for (uint32_t i = 0; i < count; ++i) {
            const auto found = s.local.find(frame + i);
            const InputRecord record = found != s.local.end() ? found->second : InputRecord{};
            Put32(message, record.buttons);
            Put32(message, record.sticks);
        }
        FeedSend(message);
        frame += count;
    }
    s.fed = last + 1;
}

} // namespace netplay
