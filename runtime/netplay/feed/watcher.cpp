/*
 * Plays a match in this game from the players' records that the feed has stored. WatcherMeet holds
 * the game until both meeting points are known and seeds the random generator; WatcherStartMatch
 * then resets the session, arms rollback or falls back to lockstep, and waits for frame 0. After
 * that each frame start waits for the next frame's inputs, moves s.current on and decides whether
 * the frame runs unseen, and WatcherAfterInput hands the stored inputs to the game. Both waiting
 * loops call Pump, which brings in new records, and give up on the stop flag or a time limit.
 */
#include "runtime/netplay/feed/watcher.h"

#include <algorithm>
#include <thread>
#include <xmmintrin.h>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/frame_driver.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/frame_pacer.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_clock.h"

namespace netplay {

namespace {

// Needed only to start or to resume after a stall; see the test in WaitInputs.
constexpr uint32_t CUSHION_FRAMES = 20;
// The two limits lie far apart so that the watcher does not flip between modes: catching up starts
// at 181 frames behind and goes on until fewer than 30 remain.
constexpr uint32_t CATCH_UP_FROM = 181;
constexpr uint32_t CAUGHT_UP_BELOW = 30;
constexpr uint32_t SAMPLE_FRAMES = 800;
constexpr int64_t MEETING_LIMIT_NS = 120'000'000'000;
constexpr int64_t WAIT_WARN_NS = 2'000'000'000;
constexpr int64_t WAIT_LIMIT_NS = 30'000'000'000;

// State of the match being watched, reset at its start and when it is left. While playing is set,
// a frame runs without the cushion.
struct WatcherMarks {
    bool playing = false;
    bool catching_up = false;
    int64_t catch_up_ns = 0;
};

WatcherMarks& marks() {
    static WatcherMarks value;
    return value;
}

WatchPlayer& player(int index) {
    return feedLink().players[index];
}

// The first frame that at least one player still lacks; a frame can run only if it is below this.
uint32_t available() {
    return std::min(player(0).first_missing, player(1).first_missing);
}

// Uses find, not the index operator, so that asking for a frame that is absent does not add it to
// the map. Such a frame reads as an empty record.
InputRecord inputOf(int index, uint32_t frame) {
    const auto found = player(index).inputs.find(frame);
    return found != player(index).inputs.end() ? found->second : InputRecord{};
}

// The players' inputs and leave marks belong to the match just left.
void leave(const char* reason, uint32_t end_state) {
    LeaveMatch(reason, end_state);
    for (int index = 0; index < 2; ++index) {
        WatchPlayer& one = player(index);
        one.inputs.clear();
        // Must go back to 0 together with the map, or available() would report frames of the next
        // match as present before they came.
        one.first_missing = 0;
        one.left = false;
        one.left_frame = 0;
        one.left_before_end = false;
    }
    marks() = WatcherMarks{};
}

void leaveNormally(const char* reason) {
    if (!session().desync_found) {
        StoreSummary(ReadSummary());
    }
    leave(reason, STATE_CONFIGURED);
}

} // namespace

void WatcherMeet(X86Context& context) {
    Session& s = session();
    s.phase = PHASE_MEETING;
    g_state.store(STATE_MEETING);
    logMessage(1,
               "netplay: match %u about to be set up (%s), waiting for the players' meeting point",
               s.match + 1u, GameAdapter::DescribeMatchSetup().c_str());
    g_waiting.store(1);
    const int64_t start = NowNs();
    for (;;) {
        bool both = false;
        {
            // The lock is held for this check only: Pump below dispatches records that take the
            // same lock.
            std::lock_guard guard(picks().lock);
            both = player(0).meeting_point && player(1).meeting_point;
        }
        if (both) {
            GameAdapter::CompareMatchSetups(context, 0, player(0).setup, player(1).setup, s.log);
            GameAdapter::CompareMatchSetups(context, 1, player(1).setup, player(0).setup, s.log);
            // P1's nonce alone is the seed, and it is used again when the match starts and for the
            // later frames.
            s.meeting.seed = player(0).nonce;
            GameAdapter::SeedGame(context, s.meeting.seed);
            g_tally_count.store(0);
            g_tally_last.store(0);
            logMessage(1, "netplay: random generator seeded with %08X", s.meeting.seed);
            GameAdapter::WriteInput(0, 0, NEUTRAL_STICKS, 0);
            GameAdapter::WriteInput(1, 0, NEUTRAL_STICKS, 0);
            // Lets OnFrameStart call WatcherStartMatch at a later frame start. It stays unset when
            // the wait fails.
            s.meeting.done = true;
            break;
        }
        Pump();
        if (g_stop.load() || NowNs() - start > MEETING_LIMIT_NS) {
            logMessage(3, "netplay: the players never reached the match");
            s.phase = PHASE_CONFIGURED;
            g_state.store(STATE_ENDED);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_waiting.store(0);
}

void WatcherStartMatch(X86Context& context) {
    Session& s = session();
    s.meeting.done = false;
    {
        Picks& all = picks();
        std::lock_guard guard(all.lock);
        all.own.clear();
        all.peer.clear();
        all.peer_received = false;
        player(0).picks.clear();
        player(1).picks.clear();
    }
    ResetChecks();
    // Until the phase changes below, the record rules expect s.match + 1, so no feed record should
    // be dispatched between this line and that change.
    ++s.match;
    s.current = 0;
    GameAdapter::StartDeterministicRandom(s.meeting.seed, 0);
    s.inputs.ClearInputs();
    s.previous_buttons[0] = s.previous_buttons[1] = 0;
    s.frame_word_fresh = false;
    s.desync_found = false;
    s.agreed = 0;
    // This value means that no Back press has been seen yet.
    s.back_frame = 0xFFFFFFFF;
    s.loading_copy = false;
    GameAdapter::NoteMatchMode();
    {
        Published& p = published();
        std::lock_guard guard(p.summary_lock);
        p.summary_valid = false;
    }
    s.match_start_ns = NowNs();
    {
        Published& p = published();
        std::lock_guard guard(p.stats_lock);
        p.stats = Stats{};
    }
    marks() = WatcherMarks{};
    if (!GameAdapter::DrainLoader(context, 10000)) {
        logMessage(2, "netplay: the loader is still busy");
    }
    gclock::Start(0, 0);
    dsound::SetFrameClock(true);
    if (rollback::Arm(context, 0)) {
        TakeCaptureKey(true);
        d3d::BeginFrame(false);
        dsound::AdvanceFrame(SAMPLE_FRAMES, true);
        s.phase = PHASE_ROLLBACK;
        g_state.store(STATE_ROLLBACK);
        logMessage(4, "netplay: watching match %u", s.match);
    } else {
        logMessage(3, "netplay: rollback cannot start, playing in lockstep");
        // Undoes the two clock calls made before the attempt to arm rollback.
        dsound::SetFrameClock(false);
        gclock::Stop();
        s.rollback = false;
        s.phase = PHASE_LOCKSTEP;
        g_state.store(STATE_LOCKSTEP);
        logMessage(4, "netplay: match %u in lockstep, %d frames of delay", s.match, s.delay);
    }
    {
        std::lock_guard guard(picks().lock);
        // Otherwise the next WatcherMeet would pass at once on the points of this match.
        player(0).meeting_point = player(1).meeting_point = false;
    }
    // Frame 0 is waited for here because WatcherFrameStart begins with s.current + 1. The result
    // can be ignored: on false the match has already been left.
    WaitInputs(0);
}

bool WaitInputs(uint32_t frame) {
    WatcherMarks& watch = marks();
    g_waiting.store(1);
    const int64_t start = NowNs();
    bool waited = false;
    bool warned = false;
    for (;;) {
        // Pumps at least once per call, even when the frame is already there, so the feed is still
        // read while play runs smoothly.
        Pump();
        const uint32_t ready = available();
        const WatchPlayer& first = player(0);
        const WatchPlayer& second = player(1);
        // One player leaving normally does not end the wait, but leaving before the end does, even
        // if the other is still there.
        const bool ended = (first.left && second.left) || (first.left && first.left_before_end) ||
                           (second.left && second.left_before_end);
        // After a stall, frame 100 waits until ready is 120, that is until both players' frames up
        // to 119 are held; while playing, 101 is enough. Once the match has ended the cushion is
        // waived, as it might never fill.
        if (frame < ready && (ready >= frame + CUSHION_FRAMES || watch.playing || ended)) {
            watch.playing = true;
            if (waited) {
                addFramePacerDebt(static_cast<uint64_t>(NowNs() - start));
                std::lock_guard guard(published().stats_lock);
                ++published().stats.waits;
            }
            g_waiting.store(0);
            return true;
        }
        // Reached only when this frame is not available, so the frames both players did send are
        // played out first.
        if (ended) {
            leave("the players' match ended before this frame", STATE_ENDED);
            return false;
        }
        // A single miss ends smooth play, so the full cushion has to build up again.
        watch.playing = false;
        waited = true;
        const int64_t now = NowNs();
        if (!warned && now - start > WAIT_WARN_NS) {
            warned = true;
            logMessage(2,
                       "netplay: frame %u waits for the players' inputs (P1's up to %u, P2's up "
                       "to %u)",
                       frame, first.first_missing, second.first_missing);
        }
        if (g_stop.load()) {
            leave("the match was ended", STATE_ENDED);
            return false;
        }
        if (now - start > WAIT_LIMIT_NS) {
            leave("the players' inputs stopped coming", STATE_ENDED);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WatcherFrameStart() {
    Session& s = session();
    X86Context* context = hooks::CurrentFrameHook();
    if (!context) {
        return;
    }
    if (rollback::IsArmed()) {
        rollback::CloseFrame();
    }
    if (GameAdapter::MatchLeft()) {
        leaveNormally("the match is over");
        return;
    }
    const uint32_t f = s.current + 1;
    // A Back press on frame k lets k run to its end; the match is left at the start of k + 1.
    if (s.back_frame < f) {
        leaveNormally("a player went back to the select screen");
        return;
    }
    if (!WaitInputs(f)) {
        return;
    }
    WatcherMarks& watch = marks();
    const uint32_t ready = available();
    const uint32_t behind = ready > f ? ready - f : 0;
    if (!watch.catching_up && behind >= CATCH_UP_FROM) {
        watch.catching_up = true;
        watch.catch_up_ns = NowNs();
        logMessage(4, "netplay: %u frames behind the players: catching up unseen", behind);
    } else if (watch.catching_up && behind < CAUGHT_UP_BELOW) {
        watch.catching_up = false;
        logMessage(4, "netplay: caught up with the players in %.1f s (%u frames behind)",
                   static_cast<double>(NowNs() - watch.catch_up_ns) / 1e9, behind);
    }
    // Moved only after the wait succeeded, so a match left during the wait is logged with the last
    // frame that ran.
    s.current = f;
    if (!watch.catching_up) {
        AskCapture(f);
    }
    if (rollback::IsArmed()) {
        RunRollbackFrame(f, *context, watch.catching_up);
    } else {
        GameAdapter::StartDeterministicRandom(s.meeting.seed, static_cast<int32_t>(f));
    }
}

void WatcherAfterInput() {
    Session& s = session();
    const uint32_t k = s.current;
    InputRecord inputs[2] = {inputOf(0, k), inputOf(1, k)};
    if (s.back_ends_match && s.back_frame == 0xFFFFFFFF &&
        ((inputs[0].buttons | inputs[1].buttons) & BACK_BIT)) {
        s.back_frame = k;
    }
    for (uint32_t port = 0; port < 2; ++port) {
        // The previous buttons come from the stored inputs, as the trimming below keeps frame k -
        // 1. Frame 0 has none before it.
        const uint32_t previous = k == 0 ? 0 : inputOf(static_cast<int>(port), k - 1).buttons;
        GameAdapter::WriteInput(port, inputs[port].buttons & ~BACK_BIT, inputs[port].sticks,
                                previous & ~BACK_BIT);
    }
    // Both inputs are the players' own, never predicted, so each frame is final as soon as it
    // runs.
    s.agreed = k;
    CheckSync(k, true);
    if (!s.desync_found) {
        StoreSummary(ReadSummary());
    }
    DumpMemory();
    LogFrameLine(inputs[0], inputs[1], false);
    uint32_t waits = 0;
    {
        Published& p = published();
        std::lock_guard guard(p.stats_lock);
        p.stats.frame = k;
        waits = p.stats.waits;
    }
    if (k != 0 && k % 600 == 0) {
        const uint32_t ready = available();
        logMessage(4, "netplay: watching frame %u, %u frames behind the players, %u waits", k,
                   ready > k ? ready - k : 0, waits);
    }
    // The guard keeps the unsigned k - 64 from wrapping. At k = 200 inputs below 136 and peer
    // checks below 40 are dropped; first_missing is not affected, as it only looks upwards.
    if (k > 64) {
        for (int index = 0; index < 2; ++index) {
            auto& inputs_of = player(index).inputs;
            inputs_of.erase(inputs_of.begin(), inputs_of.lower_bound(k - 64));
        }
        s.own_records.erase(s.own_records.begin(), s.own_records.lower_bound(k - 64));
    }
    if (k > 160) {
        s.peer_checks.erase(s.peer_checks.begin(), s.peer_checks.lower_bound(k - 160));
    }
    g_confirmed_frame.store(k);
}

} // namespace netplay
