// The frames of a rollback match: the loading mark, late frames, the BACK scan, the prediction
// window, pacing, the rollback itself and the frames run again unseen and unheard, then each
// frame's inputs with the remote one predicted, and the statistics.

#include <algorithm>
#include <atomic>
#include <thread>

#include "runtime/files/file_system.h"
#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/netplay/frame_driver.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/frame_pacer.h"
#include "runtime/shell/log.h"
#include "runtime/shell/window.h"

namespace netplay {

namespace {

// Has to stay below rollback::MAX_LOGS (16), or a wrong prediction could lie further back than the
// oldest frame kept.
constexpr uint32_t PREDICTION_FRAMES = 12;
constexpr uint32_t STABLE_FRAMES = 60;
// One and a half frames of 16.67 ms: a frame that took longer than this counts as late.
constexpr int64_t LATE_NS = 25'000'000;
constexpr int64_t FRAME_NS = 16'666'667;

double secondsSince(int64_t start) {
    return static_cast<double>(NowNs() - start) / 1e9;
}

// Raises the agreed frame while the received and the used remote input of it agree.
void advanceAgreed(Session& s, uint32_t limit) {
    // `agreed` is the first frame not yet confirmed: at 100, frames up to 99 ran on the remote
    // input that really arrived. It stops at the first gap or difference and never passes `limit`.
    while (s.agreed < limit) {
        const InputMap& remote = s.inputs.Remote();
        const auto received = remote.find(s.agreed);
        const auto used = s.used.find(s.agreed);
        if (received == remote.end() || used == s.used.end() ||
            !(received->second == used->second)) {
            break;
        }
        ++s.agreed;
    }
}

// The first frame from the agreed one up to the current one whose received remote input
// differs from the one used (or has none used); 0xFFFFFFFF when none.
uint32_t firstMismatch(const Session& s) {
    const InputMap& remote = s.inputs.Remote();
    // Frames below the agreed one are known to match, so the search starts there. A frame whose
    // remote input has not arrived is absent from the map and cannot count as a mismatch.
    for (auto received = remote.lower_bound(s.agreed);
         received != remote.end() && received->first <= s.current; ++received) {
        const auto used = s.used.find(received->first);
        if (used == s.used.end() || !(used->second == received->second)) {
            return received->first;
        }
    }
    return 0xFFFFFFFF;
}

void loadingMark(Session& s) {
    const uint32_t switches = GameAdapter::StateSwitches();
    const uint32_t reads = files::JournaledReadCount();
    if (switches != s.last_switches) {
        s.loading = true;
        // A state switch starts the loading mark at once, even in a frame run again. It ends after
        // 60 new frames in a row without a journaled read; one more read starts the count from 0,
        // and frames run again do not count.
        s.stable_frames = 0;
    } else if (!s.resimulating && s.loading) {
        s.stable_frames = reads == s.last_reads ? s.stable_frames + 1 : 0;
        if (s.stable_frames >= STABLE_FRAMES) {
            s.loading = false;
        }
    }
    s.last_switches = switches;
    s.last_reads = reads;
}

void timingLines(Session& s, uint32_t f) {
    if (s.intro != 0 && f == s.intro) {
        logMessage(4, "netplay: the opening %u frames took %.1f s", f,
                   secondsSince(s.match_start_ns));
    }
    if (f % 60 != 0) {
        return;
    }
    const int64_t now = NowNs();
    Stats stats;
    GetStats(&stats);
    // Sixty frames take about 1 s at full speed, so a line appears only for a stretch that was
    // clearly slower. At f = 120 the current frame is 119 and the line names frames 60-119.
    if (now - s.last_check_ns > 1'500'000'000) {
        logMessage(4, "netplay: frames %u-%u took %.1f s (%u waits, %u rollbacks)", s.current - 59,
                   s.current, static_cast<double>(now - s.last_check_ns) / 1e9,
                   stats.waits - s.last_check_waits, stats.rollbacks - s.last_check_rollbacks);
    }
    s.last_check_ns = now;
    s.last_check_waits = stats.waits;
    s.last_check_rollbacks = stats.rollbacks;
}

void lateFrames(Session& s) {
    if (s.timed_frame == 0 || s.loading || NowNs() - s.timed_ns <= LATE_NS) {
        return;
    }
    // A late frame is put down to a rollback when it is the frame that rolled back or one of the
    // two after it: a rollback at 200 covers 200, 201 and 202.
    const bool after_rollback = s.last_rollback_frame != 0 &&
                                s.timed_frame >= s.last_rollback_frame &&
                                s.timed_frame - s.last_rollback_frame <= 2;
    ChangeStats([&](Stats& stats) {
        ++stats.frames_late;
        stats.frames_late_after_rollback += after_rollback ? 1 : 0;
    });
}

// True when a BACK ended the match.
bool backScan(Session& s, uint32_t f) {
    if (!s.back_ends_match || s.back_frame != 0xFFFFFFFF) {
        return false;
    }
    bool own = false;
    // Only agreed frames are scanned, because a predicted BACK might never have been pressed. The
    // scan position is kept, so no frame is looked at twice.
    for (; s.back_scan < f && s.back_scan < s.agreed; ++s.back_scan) {
        own = s.inputs.LocalAt(s.back_scan).buttons & BACK_BIT;
        if (own || s.inputs.PredictRemote(s.back_scan).buttons & BACK_BIT) {
            s.back_frame = s.back_scan;
            break;
        }
    }
    // With no BACK found the frame is still 0xFFFFFFFF, which lands here too.
    if (s.back_frame >= f) {
        return false;
    }
    // For side 0 an own press prints P1 and a remote one P2; for side 1 it is the other way round.
    logMessage(4, "netplay: P%d pressed BACK at frame %u", own ? s.side + 1 : 2 - s.side,
               s.back_frame);
    LeaveNormally("a player went back to the select screen");
    return true;
}

enum class Waited { Done, Ended };

// Waits while `more` holds: pumps, raises the agreed frame, resends; a mismatch before f ends
// the wait (the rollback handles it). Ended when the match ended meanwhile.
template <typename More>
Waited wait(Session& s, uint32_t f, bool warn, More more, bool& waited) {
    const int64_t start = NowNs();
    int64_t last_resend = start;
    bool warned = !warn;
    waited = false;
    while (more()) {
        // Waiting longer is pointless once a wrong frame is known, since the agreed frame cannot
        // pass it before it has been run again. The result is still Done, so the caller goes on to
        // rollBack.
        if (firstMismatch(s) < f) {
            break;
        }
        waited = true;
        g_waiting.store(1);
        Pump();
        advanceAgreed(s, f);
        const int64_t now = NowNs();
        // The other game may be waiting for inputs that got lost, so both could stand still for
        // good without sending them again.
        if (now - last_resend > RESEND_NS) {
            SendInputs();
            last_resend = now;
        }
        if (!warned && now - start > WARN_NS) {
            logMessage(2, "netplay: frame %u waits for the other game's inputs from frame %u", f,
                       s.agreed);
            warned = true;
        }
        if (g_stop.load()) {
            LeaveMatch("the match was ended", STATE_ENDED);
            return Waited::Ended;
        }
        if (now - start > GIVE_UP_NS) {
            LeaveMatch("the other game stopped sending", STATE_ENDED);
            return Waited::Ended;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The time spent here is passed to the frame pacer as debt, whether or not the wait ended on a
    // mismatch.
    if (waited) {
        addFramePacerDebt(static_cast<uint64_t>(NowNs() - start));
    }
    return Waited::Done;
}

// The frame a capture records (the frame after the one it was asked at), 0 for none.
uint32_t g_captured_frame = 0;

void pacing(Session& s) {
    const int32_t ahead =
        static_cast<int32_t>(s.current - (s.inputs.PeerFrame() + s.inputs.PeerLead()));
    // A frame reached again after a rollback passes here a second time, so the count of frames in
    // a row moves once per frame number.
    if (s.ahead_frame != s.current) {
        s.ahead_frame = s.current;
        s.ahead_count = ahead >= 2 ? s.ahead_count + 1 : 0;
    }
    if (ahead < 2) {
        return;
    }
    // The further ahead, the more often one frame of time is given up: 3 frames ahead gives one
    // every 250 ms, 5 ahead one every 125 ms, 20 ahead one every 33 ms. The old_sync switch keeps
    // the slowest rate throughout.
    const int64_t interval = ahead < 4 || switches().old_sync ? 250'000'000
                             : ahead < 8                      ? 125'000'000
                             : ahead < 16                     ? 66'000'000
                                                              : 33'000'000;
    const int64_t now = NowNs();
    // The lead must have lasted lead_frames frames in a row, so a short burst of network delay
    // does not slow the game.
    if (s.ahead_count >= static_cast<uint32_t>(switches().lead_frames) &&
        now - s.last_pacing_ns > interval) {
        addFramePacerDebt(FRAME_NS);
        s.last_pacing_ns = now;
        ChangeStats([](Stats& stats) { ++stats.waits; });
    }
}

// The steps of a new frame before its rollback decision; false when the match ended.
bool newFrame(Session& s, uint32_t f) {
    timingLines(s, f);
    lateFrames(s);
    if (backScan(s, f)) {
        return false;
    }
    // The agreed frame is at most f - 1 here, so this asks for the highest value it can have: at f
    // = 101 frames up to 99 must be confirmed. Otherwise a state built on older predictions could
    // end a match that a rollback would bring back.
    if (f <= s.agreed + 1 && GameAdapter::MatchLeft()) {
        LeaveNormally("the match is over");
        return false;
    }
    Pump();
    bool waited = false;
    // With frames confirmed up to 99 the agreed frame is 100, so frame 111 still runs on a
    // prediction and frame 112 waits.
    if (wait(
            s, f, true, [&] { return f >= s.agreed + PREDICTION_FRAMES; }, waited) ==
        Waited::Ended) {
        return false;
    }
    if (waited) {
        ChangeStats([](Stats& stats) { ++stats.waits; });
    }
    pacing(s);
    g_waiting.store(0);
    s.loading_copy = s.loading;
    // A captured frame runs on the other game's own input, as while loading: its picture is
    // then the one both games and a watcher draw, not a prediction's.
    if ((s.loading || f == g_captured_frame) &&
        wait(
            s, f, false, [&] { return s.agreed < f || !s.inputs.HasRemote(f); }, waited) ==
            Waited::Ended) {
        return false;
    }
    g_waiting.store(0);
    // After a rollback the frame it started from comes through here again; it keeps its first
    // start time and asks for no second capture.
    if (f > s.timed_frame) {
        s.timed_frame = f;
        s.timed_ns = NowNs();
        AskCapture(f);
    }
    return true;
}

// Goes back to the first wrong frame; false when the match ended because it cannot.
bool rollBack(Session& s, uint32_t& f, X86Context& context) {
    const uint32_t r = firstMismatch(s);
    // No mismatch is 0xFFFFFFFF, which is never below f, so one test covers both cases.
    if (r >= f) {
        return true;
    }
    if (r >= rollback::OldestFrame() && rollback::RestoreFrame(r, context)) {
        ChangeStats([&](Stats& stats) {
            ++stats.rollbacks;
            stats.frames_run_again += f - r;
            stats.deepest_rollback = std::max(stats.deepest_rollback, f - r);
        });
        s.resimulating = true;
        // At f = 110 with r = 105, frames 105 to 109 are run again, which is the f - r = 5 counted
        // above; reaching 110 ends it and that frame starts as a new one.
        s.resimulate_until = f;
        s.rollback_ns = NowNs();
        s.last_rollback_frame = f;
        f = r;
        return true;
    }
    // The state of r is gone, so the wrong input can no longer be corrected and the two games
    // would stay apart; the match ends as a desync.
    logMessage(3, "netplay: frame %u can no longer be run again (oldest kept %u)", r,
               rollback::OldestFrame());
    g_desync_frame.store(r);
    LeaveMatch("rollback out of range", STATE_DESYNC);
    return false;
}

void statistics(Session& s) {
    const int32_t ahead =
        static_cast<int32_t>(s.current - (s.inputs.PeerFrame() + s.inputs.PeerLead()));
    char line[320] = {};
    ChangeStats([&](Stats& stats) {
        stats.frame = s.current;
        stats.frames_ahead = ahead;
        // Every 600 frames, about 10 s of play. The text is only built inside the callback; an
        // empty line afterwards means there is nothing to log.
        if (s.current == 0 || s.current % 600 != 0) {
            return;
        }
        // The swaps of marked frames so far in the process: a test reads one present for each
        // frame shown, none for a frame run again, and no draw between a swap and a frame's top.
        const d3d::MarkedSwaps swaps = d3d::CountedSwaps();
        std::snprintf(line, sizeof line,
                      "frame %u: %u rollbacks, %u frames run again (deepest %u, %.2f ms a "
                      "rollback), %u frames late (%u after a rollback), %u waits, running %d "
                      "frames ahead, agreed up to %u; %u presents, %u frames not drawn, %u "
                      "stray draws",
                      stats.frame, stats.rollbacks, stats.frames_run_again, stats.deepest_rollback,
                      stats.rollbacks ? stats.resimulating_ms / stats.rollbacks : 0.0,
                      stats.frames_late, stats.frames_late_after_rollback, stats.waits,
                      stats.frames_ahead, s.agreed, swaps.presented, swaps.notDrawn, swaps.strays);
    });
    if (line[0]) {
        logMessage(4, "netplay: %s", line);
        if (s.log) {
            std::fprintf(s.log, "# %s\n", line);
        }
    }
}

void summary(Session& s) {
    s.summaries[s.current] = ReadSummary();
    // Stores the newest summary not past the agreed frame: with summaries for 98 to 103 and 100
    // agreed, that of 100 is stored and 98 and 99 are erased. It stays in the map as the one to
    // fall back on until a later frame is agreed.
    auto agreed = s.summaries.upper_bound(s.agreed);
    if (agreed == s.summaries.begin()) {
        return;
    }
    --agreed;
    StoreSummary(agreed->second);
    s.summaries.erase(s.summaries.begin(), agreed);
}

void trim(Session& s) {
    const uint32_t a = s.agreed;
    // The test also keeps the unsigned a - 64 from wrapping early in a match. At 200 agreed,
    // entries below 136 go, and own_sent keeps those from 40 on.
    if (a > 64) {
        s.inputs.Trim(a - 64);
        s.used.erase(s.used.begin(), s.used.lower_bound(a - 64));
        s.own_records.erase(s.own_records.begin(), s.own_records.lower_bound(a - 64));
        s.tallies.erase(s.tallies.begin(), s.tallies.lower_bound(a - 64));
    }
    if (a > 160) {
        s.own_sent.erase(s.own_sent.begin(), s.own_sent.lower_bound(a - 160));
    }
    g_confirmed_frame.store(a);
}

// Burns the time on the processor rather than sleeping, so it weighs on the frame like real work,
// in frames run again too.
void spin(int32_t microseconds) {
    const int64_t until = NowNs() + int64_t{microseconds} * 1000;
    while (NowNs() < until) {
    }
}

// F3 pressed during a match.
std::atomic<bool> g_capture_key{false};

} // namespace

void AskCapture(uint32_t f) {
    const bool asked =
        f != 0 && std::find(CaptureAt().begin(), CaptureAt().end(), f) != CaptureAt().end();
    // The exchange comes first so that a key press is used up even when the frame is on the list
    // anyway; otherwise it would ask for a second capture one frame later.
    if (!g_capture_key.exchange(false) && !asked) {
        return;
    }
    // Once the renderer is idle the request meets this frame's present, so the capture records
    // the frame after it.
    d3d::WaitUntilIdle();
    // newFrame compares the next frame with this and makes it wait for the real remote input.
    g_captured_frame = f + 1;
    gpu::captureFrameNumber.store(f + 1);
    gpu::captureRequested.store(true);
    Session& s = session();
    logMessage(4, "netplay: capture asked at frame %u", f);
    if (s.log) {
        std::fprintf(s.log, "# capture asked at frame %u\n", f);
    }
}

void TakeCaptureKey(bool on) {
    // Cleared before the flag is handed over, so a press left from an earlier match does not
    // trigger a capture.
    g_capture_key.store(false);
    setCaptureRequestFlag(on ? &g_capture_key : &gpu::captureRequested);
}

void RollbackFrameStart(X86Context& context) {
    Session& s = session();
    // The frame that just ran must be closed before rollBack below may restore an older one.
    rollback::CloseFrame();
    loadingMark(s);
    uint32_t f = s.current + 1;
    // The last frame run again was f - 1, so f has not been confirmed yet and takes the full path
    // of a new frame, which may roll back once more.
    if (s.resimulating && f >= s.resimulate_until) {
        s.resimulating = false;
        const double ms = static_cast<double>(NowNs() - s.rollback_ns) / 1e6;
        ChangeStats([&](Stats& stats) { stats.resimulating_ms += ms; });
    }
    if (!s.resimulating) {
        // Returning here leaves `current` as it was and runs no frame, because the match has
        // ended.
        if (!newFrame(s, f) || !rollBack(s, f, context)) {
            return;
        }
    }
    // rollBack may have just set this and lowered f, so it is tested afresh. The tally counters go
    // back to their values from the first time f began, or the frames run again would be counted
    // twice.
    if (s.resimulating) {
        const auto tally = s.tallies.find(f);
        if (tally != s.tallies.end()) {
            g_tally_count.store(tally->second.count);
            g_tally_last.store(tally->second.last);
        }
    }
    s.tallies[f] = {g_tally_count.load(), g_tally_last.load()};
    s.current = f;
    RunRollbackFrame(f, context, s.resimulating);
}

void RollbackAfterInput() {
    Session& s = session();
    if (switches().frame_cost_us > 0) {
        spin(switches().frame_cost_us);
    }
    if (!s.resimulating) {
        // Frames run again reuse the recorded local input; reading the pad anew would change
        // frames the other game may already have received.
        TakeLocalInput();
    }
    const uint32_t c = s.current;
    const InputRecord local = s.inputs.LocalAt(c);
    const InputRecord remote = s.inputs.PredictRemote(c);
    // Kept as the input this frame really ran on, which firstMismatch later compares with the one
    // received. A frame run again overwrites its old entry.
    s.used[c] = remote;
    const uint32_t previous_local = c == 0 ? 0 : s.inputs.LocalAt(c - 1).buttons;
    // Taken from the input used, not the one received, so the previous buttons match what the game
    // saw in the frame before.
    const auto used_before = c == 0 ? s.used.end() : s.used.find(c - 1);
    const uint32_t previous_remote = used_before != s.used.end() ? used_before->second.buttons : 0;
    const uint32_t own = static_cast<uint32_t>(s.side);
    // BACK is kept from the game on both sides, since backScan acts on it once the frame is
    // agreed.
    GameAdapter::WriteInput(own, local.buttons & ~BACK_BIT, local.sticks,
                            previous_local & ~BACK_BIT);
    GameAdapter::WriteInput(1 - own, remote.buttons & ~BACK_BIT, remote.sticks,
                            previous_remote & ~BACK_BIT);
    // The limit is c, so while frames are run again the agreed frame only passes those already
    // rerun and never meets an outdated entry of a later one.
    advanceAgreed(s, c);
    PokeTest(c);
    CheckSync(c, s.agreed >= c);
    if (!s.desync_found) {
        summary(s);
    }
    DumpMemory();
    LogFrameLine(local, remote, !s.inputs.HasRemote(c));
    if (!s.resimulating) {
        statistics(s);
    }
    trim(s);
}

} // namespace netplay
