// The start of a match after a successful meeting, and the clocks of a rollback match.

#include <xmmintrin.h>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/files/file_system.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/netplay/frame_driver.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_clock.h"

namespace netplay {

namespace {

// Clears what the session gathered frame by frame, so that frame numbers can start again from 0
// without meeting inputs, tallies or checks of the match before.
void resetMatchRecord(Session& s) {
    s.current = 0;
    s.inputs.Clear();
    s.used.clear();
    s.tallies.clear();
    s.summaries.clear();
    s.own_records.clear();
    // A watcher keeps the checks it already holds; a player starts with none.
    if (!s.watching) {
        s.peer_checks.clear();
    }
    s.peer_in_match = false;
    s.ahead_count = 0;
    s.ahead_frame = 0;
    s.previous_buttons[0] = s.previous_buttons[1] = 0;
    s.frame_word_fresh = false;
    s.fed = 0;
    s.desync_found = false;
    s.agreed = 0;
    s.back_frame = 0xFFFFFFFF;
    s.back_scan = 0;
    s.resimulating = false;
    s.focus = true;
}

} // namespace

// Starts the game clock and the sound's frame clock at the given frame, then arms rollback. If
// arming fails, both clocks are undone and false is returned, so that the caller can go on in
// lockstep.
bool StartRollbackClocks(X86Context& context, uint32_t frame) {
    // A loader that is still busy is only logged; the start goes on.
    if (!GameAdapter::DrainLoader(context, 10000)) {
        logMessage(2, "netplay: the loader is still busy");
    }
    gclock::Start(frame, 0);
    dsound::SetFrameClock(true);
    if (rollback::Arm(context, frame)) {
        TakeCaptureKey(true);
        return true;
    }
    dsound::SetFrameClock(false);
    gclock::Stop();
    return false;
}

void StopRollbackClocks() {
    // The capture key was taken only when arming succeeded, so it is given back only then. The
    // clocks are stopped in either case.
    if (rollback::IsArmed()) {
        rollback::Disarm();
        TakeCaptureKey(false);
    }
    dsound::SetFrameClock(false);
    gclock::Stop();
}

// Prepares one simulated frame, for its first run or a repeat. Random numbers restart from the
// seed and the frame number, so a repeated frame draws the same ones as before.
void RunRollbackFrame(uint32_t frame, X86Context& context, bool again) {
    GameAdapter::StartDeterministicRandom(session().meeting.seed, static_cast<int32_t>(frame));
    gclock::Resync(frame);
    rollback::OpenFrame(frame, context);
    d3d::BeginFrame(again);
    // The graphics side is told of a repeat and the sound side of a first run, hence the opposite
    // flags.
    dsound::AdvanceFrame(dsound::FRAMES_PER_SIMULATED_FRAME, !again);
}

// Resets the session for a new match, using the seed and delay settled at the meeting, then enters
// rollback or, if that cannot start, lockstep.
void StartMatch(X86Context& context) {
    Session& s = session();
    s.meeting.done = false;
    EmptyPicks();
    // The pending report has to go out before the next line wipes the detail it is made from.
    if (DesyncDetailPending()) {
        ReportDesyncDetail();
    }
    s.detail = DesyncState{};
    ResetChecks();
    // Records the SSE control and status word, which holds the rounding mode, as it stands at the
    // match's start.
    s.match_mxcsr = _mm_getcsr();
    ++s.match;
    GameAdapter::StartDeterministicRandom(s.meeting.seed, 0);
    resetMatchRecord(s);
    GameAdapter::NoteMatchMode();
    {
        Published& p = published();
        // The summary is shared with other threads. Marking it invalid under its lock keeps the
        // last match's result from being read as this one's.
        std::lock_guard guard(p.summary_lock);
        p.summary_valid = false;
    }
    // The match starts as if loading.
    s.loading = true;
    s.stable_frames = 0;
    s.intro = envValue("NET_NO_INTRO") ? 0 : 120;
    s.inputs.DefaultRemote(s.intro);
    const int64_t now = NowNs();
    s.match_start_ns = s.last_check_ns = now;
    s.last_check_waits = s.last_check_rollbacks = 0;
    s.last_rollback_frame = 0;
    s.timed_frame = 0;
    // The running totals so far serve as the starting point for this match.
    s.last_reads = files::JournaledReadCount();
    s.last_switches = GameAdapter::StateSwitches();
    ChangeStats([](Stats& stats) { stats = Stats{}; });
    s.inputs.DefaultLocal(static_cast<uint32_t>(s.delay));
    if (s.rollback && !StartRollbackClocks(context, 0)) {
        logMessage(3, "netplay: rollback cannot start, playing in lockstep");
        // Lockstep gets at least two frames of delay: 0 becomes 2, while 5 stays 5. The local
        // inputs were set up for the old delay, so that is done again.
        s.rollback = false;
        s.delay = std::max(s.delay, 2);
        s.inputs.DefaultLocal(static_cast<uint32_t>(s.delay));
    }
    if (s.rollback) {
        // Frame 0 is opened here by hand, with the same graphics and sound calls that
        // RunRollbackFrame makes for a first run. Its tally is the starting value.
        s.tallies[0] = {g_tally_count.load(), g_tally_last.load()};
        d3d::BeginFrame(false);
        dsound::AdvanceFrame(dsound::FRAMES_PER_SIMULATED_FRAME, true);
        s.phase = PHASE_ROLLBACK;
        g_state.store(STATE_ROLLBACK);
        s.last_pacing_ns = now;
        logMessage(4, "netplay: match %u in sync with rollback, %d frame%s of delay", s.match,
                   s.delay, s.delay == 1 ? "" : "s");
        return;
    }
    s.phase = PHASE_LOCKSTEP;
    g_state.store(STATE_LOCKSTEP);
    logMessage(4, "netplay: match %u in lockstep, %d frames of delay", s.match, s.delay);
}

} // namespace netplay
