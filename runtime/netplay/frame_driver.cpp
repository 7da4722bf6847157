// The frame driver of a match: the frame callbacks, the inputs of each frame in lockstep, leaving
// in step with the peer, the feed's inputs and the per-frame netplay log line.

#include <thread>

#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/feed/watcher.h"
#include "runtime/netplay/frame_driver.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace netplay {

namespace {

// Waits until the remote input of `frame` has arrived; false when the match ended meanwhile.
bool waitForRemote(uint32_t frame) {
    Session& s = session();
    const int64_t start = NowNs();
    int64_t last_resend = start;
    bool warned = false;
    // On success this stays 1 and lockstepAfterInput clears it when the frame is done; on failure
    // LeaveMatch clears it.
    g_waiting.store(1);
    for (;;) {
        if (s.inputs.HasRemote(frame)) {
            return true;
        }
        Pump();
        if (s.inputs.HasRemote(frame)) {
            return true;
        }
        const int64_t now = NowNs();
        // Sends our inputs again during the wait: the other game may itself be stuck for want of
        // them, and then neither would move.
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

// Keeps the last 64 frames of inputs and 160 of checks. The early return also keeps the unsigned
// subtraction from wrapping; at frame 200 inputs before 136 and checks before 40 go.
void trim() {
    Session& s = session();
    const uint32_t c = s.current;
    if (c <= 64) {
        return;
    }
    s.inputs.Trim(c - 64);
    if (c > 160) {
        s.checks.ForgetRecordsBefore(c - 160);
        s.checks.ForgetSentBefore(c - 160);
    }
}

// Runs one whole lockstep frame. The local input read now is for a frame s.delay ahead; the game
// gets the pair stored for s.current, and only then does the frame number move on.
void lockstepAfterInput() {
    Session& s = session();
    TakeLocalInput();
    // On false LeaveMatch has already reset the phase, so nothing more may be done for this frame.
    if (!waitForRemote(s.current)) {
        return;
    }
    const InputRecord local = s.inputs.LocalAt(s.current);
    const InputRecord remote = s.inputs.RemoteAt(s.current);
    // Both sides' buttons are tested, so two games with the same pair of inputs mark the same
    // frame and leave together.
    if (s.back_ends_match && s.back_frame == 0xFFFFFFFF &&
        ((local.buttons | remote.buttons) & BACK_BIT)) {
        s.back_frame = s.current;
    }
    const uint32_t own = static_cast<uint32_t>(s.side);
    const uint32_t other = 1 - own;
    // The Back bit is hidden from the game in both the new and the previous buttons. The previous
    // ones must be read before the next line replaces them.
    GameAdapter::WriteInput(own, local.buttons & ~BACK_BIT, local.sticks,
                            s.previous_buttons[own] & ~BACK_BIT);
    s.previous_buttons[own] = local.buttons;
    GameAdapter::WriteInput(other, remote.buttons & ~BACK_BIT, remote.sticks,
                            s.previous_buttons[other] & ~BACK_BIT);
    s.previous_buttons[other] = remote.buttons;
    s.agreed = s.current;
    PokeTest(s.current);
    CheckSync(s.current, true);
    if (!s.desync_found) {
        StoreSummary(ReadSummary());
    }
    DumpMemory();
    LogFrameLine(local, remote, false);
    trim();
    // Lockstep moves on here, after the input, so the next OnFrameStart sees a Back press of frame
    // 50 with s.current at 51 and leaves.
    ++s.current;
    GameAdapter::StartDeterministicRandom(s.meeting.seed, static_cast<int32_t>(s.current));
    g_confirmed_frame.store(s.current);
    ChangeStats([&](Stats& stats) { stats.frame = s.current; });
    g_waiting.store(0);
}

} // namespace

::MatchSummary ReadSummary() {
    ::MatchSummary summary;
    GameAdapter::ReadMatchSummary(summary);
    return summary;
}

void StoreSummary(const ::MatchSummary& summary) {
    Published& p = published();
    std::lock_guard guard(p.summary_lock);
    p.summary = summary;
    p.summary_valid = true;
}

void LeaveNormally(const char* reason) {
    // After a desync this game's result may differ from the other's, so the summary stored before
    // it is kept.
    if (!session().desync_found) {
        StoreSummary(ReadSummary());
    }
    LeaveMatch(reason, STATE_CONFIGURED);
}

void TakeLocalInput() {
    Session& s = session();
    // With a delay of 2, the input read during frame 10 is stored for frame 12, which gives it two
    // frames to reach the other game.
    const uint32_t target = s.current + static_cast<uint32_t>(s.delay);
    // Frames before s.intro get an empty record, whatever the player is pressing.
    s.inputs.PutLocal(target, target < s.intro ? InputRecord{} : ReadLocalInput());
    SendInputs();
    FeedInputs(false);
    OnFocusChange();
}

void PokeTest(uint32_t frame) {
    const Poke& test = switches().poke;
    // The value is written on every frame from test.frame on, not just once, and skipped while the
    // address is not committed.
    if (test.set && frame >= test.frame && memory::IsCommitted(test.address, 4)) {
        guest::Write(test.address, test.value);
    }
}

void LogFrameLine(const InputRecord& local, const InputRecord& remote, bool predicted) {
    Session& s = session();
    if (!s.log) {
        return;
    }
    std::fprintf(s.log, "%u%s %08X %08X %08X %08X%s%s confirmed %u rand %u ", s.current,
                 s.pacing.resimulating ? " again" : "", local.buttons, local.sticks, remote.buttons,
                 remote.sticks, predicted ? " predicted" : "",
                 !s.pacing.resimulating && s.loading_copy ? " loading" : "", s.agreed,
                 g_tally_count.load());
    GameAdapter::WriteStateText(s.log);
    std::fputc('\n', s.log);
}

// Chooses the work by phase: a running match goes to its own frame start and returns, so the pump
// and the start of a match below are reached only outside one.
void OnFrameStart(uint64_t) {
    TakeConfig();
    Session& s = session();
    if (!s.active) {
        return;
    }
    if (!switches().no_detail && DesyncDetailPending()) {
        ServiceDesyncDetail();
    }
    X86Context* context = hooks::CurrentFrameHook();
    if (s.watching && (s.phase == PHASE_LOCKSTEP || s.phase == PHASE_ROLLBACK)) {
        WatcherFrameStart();
        return;
    }
    if (s.phase == PHASE_LOCKSTEP && !s.watching) {
        if (GameAdapter::MatchLeft()) {
            LeaveNormally("the match is over");
        } else if (s.back_frame < s.current) {
            LeaveNormally("a player went back to the select screen");
        } else {
            Pump();
        }
        return;
    }
    if (s.phase == PHASE_ROLLBACK && !s.watching) {
        if (context) {
            RollbackFrameStart(*context);
        }
        return;
    }
    Pump();
    // The meeting ended on an earlier callback; the match starts at the first frame start that
    // also has a context.
    if (s.meeting.done && context && s.watching) {
        WatcherStartMatch(*context);
    } else if (s.meeting.done && context) {
        StartMatch(*context);
    } else if (s.phase == PHASE_CONFIGURED && !s.watching) {
        const int64_t now = NowNs();
        // Picks are sent again about every half second while no match is set up, so a lost message
        // is made good by the next.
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
    // Outside a match the word is used once. In a match it stays fresh and is set again before
    // each input.
    if (s.phase != PHASE_LOCKSTEP && s.phase != PHASE_ROLLBACK) {
        s.frame_word_fresh = false;
    }
}

void OnAfterInput(uint64_t) {
    Session& s = session();
    if (!s.active || (s.phase != PHASE_LOCKSTEP && s.phase != PHASE_ROLLBACK)) {
        return;
    }
    if (s.watching) {
        WatcherAfterInput();
    } else if (s.phase == PHASE_LOCKSTEP) {
        lockstepAfterInput();
    } else {
        RollbackAfterInput();
    }
}

void LeaveMatch(const char* reason, uint32_t end_state) {
    Session& s = session();
    // After a desync the games played on apart: the line must not call that in sync.
    logMessage(4, "netplay: leaving the match %s at frame %u: %s",
               s.desync_found ? "out of sync" : "in sync", s.current, reason);
    ReportMatchDrops();
    // The remaining inputs go out before the leave mark. The feed keeps its order, so a watcher
    // holds them by the time it learns of the end and can play up to it.
    if (s.feed_on && !s.watching) {
        FeedInputs(true);
        Message leave;
        BuildHeader(leave, FEED_LEAVE, static_cast<uint8_t>(s.side), s.match);
        Put32(leave, s.current);
        // A 1 says the player left before the match's end, which ends the wait of a watcher that
        // has run out of frames, without the other player's mark.
        Put8(leave, end_state != STATE_CONFIGURED || s.desync_found ? 1 : 0);
        FeedSend(leave);
    }
    s.last_left = s.match;
    GameAdapter::StopDeterministicRandom();
    StopRollbackClocks();
    d3d::BeginFrame(false);
    s.pacing.resimulating = false;
    s.phase = PHASE_CONFIGURED;
    g_waiting.store(0);
    if (!DesyncDetailPending()) {
        g_state.store(end_state);
    } else if (end_state != STATE_CONFIGURED) {
        ReportDesyncDetail(); // sets the desync state
    }
    // A normal end during a pending exchange leaves the state to its report.
}

void FeedInputs(bool force) {
    Session& s = session();
    const InputMap& local = s.inputs.Local();
    if (!s.feed_on || s.watching || local.empty()) {
        return;
    }
    // s.fed is the first frame not yet sent. Without force at least four new frames are gathered:
    // with fed at 10, a last frame of 12 returns and 13 sends. Force sends even one, but nothing
    // when there is no new frame.
    const uint32_t last = local.rbegin()->first;
    if (last < s.fed || (!force && last < s.fed + 3)) {
        return;
    }
    // Starts up to four frames back, though not before the oldest one held, so records overlap:
    // with fed at 10 it begins at 6. The watcher keeps its first copy of each frame.
    uint32_t frame = std::max(local.begin()->first, s.fed < 4 ? 0 : s.fed - 4);
    while (frame <= last) {
        // The count travels in one byte, so a long run is split: 250 frames go out as 100, 100 and
        // 50.
        const uint32_t count = std::min<uint32_t>(last - frame + 1, 100);
        Message message;
        BuildHeader(message, FEED_INPUTS, static_cast<uint8_t>(s.side), s.match);
        Put32(message, frame);
        Put8(message, static_cast<uint8_t>(count));
        for (uint32_t i = 0; i < count; ++i) {
            const InputRecord record = s.inputs.LocalAt(frame + i);
            Put32(message, record.buttons);
            Put32(message, record.sticks);
        }
        FeedSend(message);
        frame += count;
    }
    s.fed = last + 1;
}

} // namespace netplay
