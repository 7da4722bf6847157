// Install, options, the two frame callbacks with the rollback checkpoints, and the readers.

#include "runtime/training/framedata/framedata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/clock/clock.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/module.h"
#include "runtime/training/training_features.h"

namespace framedata {

namespace {

// Ring length in frames. Frames 172 and 300 share slot 44, so a slot also stores its frame number
// to tell them apart.
constexpr uint32_t CHECKPOINTS = 128;
constexpr size_t EXTRA_STATE_BYTES = 64;

// The tracker and the edition's extra bytes as they stood before the frame was observed, so that
// the frame can be measured again from the same start.
struct Checkpoint {
    bool valid = false;
    uint32_t frame = 0;
    MoveState state;
    uint8_t extra[EXTRA_STATE_BYTES] = {};
};

// Game-thread state.
struct GameThread {
    FrameDataOps ops;
    bool trace = false;
    // A negative side means that sparring follows the local player.
    int32_t followSide = -1;
    MoveTracker tracker;
    FighterSample published[2];
    Checkpoint ring[CHECKPOINTS];
    // Newest frame measured in this sparring run; 0 means none yet.
    uint32_t highestFrame = 0;
    bool replaying = false;
};

GameThread& game() {
    static GameThread state;
    return state;
}

// The lock covers every field. Results and notices are copied in and out under it, so a reader
// never sees one half written.
struct Exchange {
    std::mutex lock;
    MoveResult result;
    char notice[NOTICE_CHARS] = {};
    uint64_t noticeUntilNs = 0;
};

Exchange& exchange() {
    static Exchange state;
    return state;
}

// Saving and restoring must use the same size. A null extraState gives 0, which skips both copies.
size_t extraBytes(const FrameDataOps& ops) {
    return ops.extraState ? std::min(ops.extraSize, EXTRA_STATE_BYTES) : 0;
}

// Text with no number reads as 0 before clamping; with the range 0 to 2, "9" gives 2.
int32_t clampedInteger(const char* text, int32_t low, int32_t high) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, low, high));
}

bool inMatchState(uint32_t state) {
    return state == netplay::STATE_LOCKSTEP || state == netplay::STATE_ROLLBACK;
}

// Sparring over a running session, where a rollback can run frames again. These matches are
// measured before input with checkpoints, not at frame start.
bool rodadoPractice(const Gates& gates) {
    return flags().installed && gates.sparringOn && gates.netplayActive && gates.localSide >= 0 &&
           inMatchState(gates.netplayState);
}

// The attack frames noted by the dummy hooks live in the tracker's state.
void clearMeasurement() {
    flags().overlayActive = false;
    game().tracker.Clear();
}

// Names the move, logs it (once: not again for a frame a rollback runs again) and hands it to
// the window.
void report(Concluded& concluded) {
    GameThread& g = game();
    MoveResult& r = concluded.result;
    if (g.ops.fighterName) {
        // A null name leaves the one already in the result.
        if (const char* name = g.ops.fighterName(flags().attackerSide.load())) {
            std::snprintf(r.name, sizeof r.name, "%s", name);
        }
    }
    const char* contact = ContactWord(r.contactKind);
    // The trace line is written for repeated frames too, marked "again", so both measurements can
    // be compared.
    if (g.trace) {
        logMessage(4,
                   "framedata: trace%s move from %u: startup %d active %s recovery %d total %d, "
                   "%s %s%d, other %s %d, %d hits, last in frame %d",
                   g.replaying ? " again" : "", concluded.start, r.startup, r.active, r.recovery,
                   r.total, contact,
                   r.atLeast         ? ">="
                   : !r.hasAdvantage ? "?"
                                     : "",
                   r.hasAdvantage ? r.advantage : 0, r.hasOther ? r.otherAction : "-", r.other,
                   r.hits, r.lastContact);
    }
    if (!g.replaying) {
        if (r.hasAdvantage && r.hasOther) {
            logMessage(4,
                       "framedata: %s startup %d active %s recovery %d total %d, %s %+d, %+d to %s "
                       "(%d hits, the last in frame %d)",
                       r.name, r.startup, r.active, r.recovery, r.total, contact, r.advantage,
                       r.other, r.otherAction, r.hits, r.lastContact);
        } else if (r.hasAdvantage) {
            logMessage(4,
                       "framedata: %s startup %d active %s recovery %d total %d, %s %s%+d (%d "
                       "hits, the last in frame %d)",
                       r.name, r.startup, r.active, r.recovery, r.total, contact,
                       r.atLeast ? ">= " : "", r.advantage, r.hits, r.lastContact);
        } else if (r.hasOther) {
            logMessage(
                4, "framedata: %s startup %d active %s recovery %d total %d, %s, %d more to %s",
                r.name, r.startup, r.active, r.recovery, r.total, contact, r.other, r.otherAction);
        } else {
            logMessage(4, "framedata: %s startup %d active %s recovery %d total %d, %s", r.name,
                       r.startup, r.active, r.recovery, r.total, contact);
        }
    }
    // Publishing also happens on a replay, so a result corrected by a rollback replaces the
    // earlier one.
    PublishResult(r);
}

void observe(const FighterSample& attacker, const FighterSample& defender, uint32_t t) {
    GameThread& g = game();
    const TrackerRules rules{g.ops.waitAfterRecovery == 1, g.ops.refineGuard == 1,
                             flags().attackerSide.load()};
    // One Observe call can hand back more than one concluded move; the array must hold as many as
    // it may write.
    Concluded reports[2];
    const int count = g.tracker.Observe(attacker, defender, t, rules, reports);
    for (int i = 0; i < count; ++i) {
        report(reports[i]);
    }
}

} // namespace

MoveTracker& tracker() {
    return game().tracker;
}

// Gives 0 before Install or when the edition supplies no frame reader.
uint32_t CurrentGameFrame() {
    const FrameDataOps& ops = game().ops;
    return flags().installed && ops.frame ? ops.frame() : 0;
}

// A null text keeps the default that Options carries. For trace the mere presence counts, so "0"
// turns it on as well; for follow, 1 and above mean side 1 and the rest side 0.
Options ParseOptions(const char* framedata, const char* dummy, const char* tech, const char* follow,
                     const char* trace) {
    Options options;
    if (framedata) {
        options.overlayEnabled = std::strtol(framedata, nullptr, 10) != 0;
    }
    if (dummy) {
        options.blockOption = clampedInteger(dummy, 0, 2);
    }
    if (tech) {
        options.techOption = clampedInteger(tech, 0, 4);
    }
    if (follow) {
        options.followSide = std::strtol(follow, nullptr, 10) > 0 ? 1 : 0;
    }
    options.trace = trace != nullptr;
    return options;
}

void ApplyOptions(const Options& options) {
    flags().overlayEnabled = options.overlayEnabled;
    flags().blockOption = options.blockOption;
    flags().techOption = options.techOption;
    game().followSide = options.followSide;
    game().trace = options.trace;
}

// The operations are stored before the callbacks are registered, since those read them. The hook
// lists are append-only, so a second call would run each callback twice per frame.
void Install(const FrameDataOps& ops) {
    game().ops = ops;
    flags().installed = true;
    ApplyOptions(ParseOptions(launcherValue("FRAMEDATA"), envValue("FRAMEDATA_DUMMY"),
                              envValue("FRAMEDATA_TECH"), envValue("FRAMEDATA_FOLLOW"),
                              envValue("FRAMEDATA_TRACE")));
    hooks::AddFrameStart(&OnFrameStart);
    hooks::AddBeforeInput(&OnBeforeInput);
}

Gates ReadGates() {
    return {launcher_link::IsActive(), sparring::IsOn(), netplay::IsActive(), netplay::LocalSide(),
            netplay::State()};
}

void OnFrameStart(uint64_t) {
    StepFrameStart(ReadGates());
}

void OnBeforeInput(uint64_t) {
    StepBeforeInput(ReadGates());
}

// Offline practice is measured here, with player 1 as the attacker. Sparring is left to
// StepBeforeInput, and the gates come in as an argument so that a step depends on no live session
// query.
void StepFrameStart(const Gates& gates) {
    Flags& f = flags();
    GameThread& g = game();
    // sparMode is tested as well because it stays set after the session ends, until
    // StepBeforeInput has torn the sparring state down. The measurement is not cleared here, as it
    // belongs to that step.
    if (f.sparMode || rodadoPractice(gates)) {
        f.practiceOn = false;
        f.fightersRead = false;
        return;
    }
    const bool practice = f.installed && !gates.linkActive && !gates.netplayActive &&
                          g.ops.applies && g.ops.applies();
    f.practiceOn = practice;
    FighterSample samples[2];
    bool read = false;
    if (practice) {
        // Both sides must read before either is published, so the pair comes from one frame.
        read = g.ops.sample && g.ops.sample(0, samples[0]) && g.ops.sample(1, samples[1]);
        if (read) {
            g.published[0] = samples[0];
            g.published[1] = samples[1];
        }
        f.fightersRead = read;
    }
    if (practice && f.overlayEnabled && g.ops.frame) {
        const uint32_t t = g.ops.frame();
        const MoveState& state = g.tracker.State();
        // While the game's own frame number stands still, the measurement is kept as it is.
        // Observing again would count the frame twice.
        if (state.hasPrev && t == state.prevFrame) {
            return; // the same game frame again
        }
        if (read) {
            f.overlayActive = true;
            observe(samples[0], samples[1], t);
            return;
        }
    }
    // Reached when practice or the overlay is off, or when a fighter cannot be read; a move cannot
    // be measured across such a gap.
    clearMeasurement();
}

// Measures sparring and keeps it right across rollbacks: find out whether the frame is a repeat,
// restore the tracker if time went back, save the checkpoint, then observe. When sparring no
// longer applies, the first call tears its state down.
void StepBeforeInput(const Gates& gates) {
    Flags& f = flags();
    GameThread& g = game();
    if (rodadoPractice(gates) && f.overlayEnabled && g.ops.frame) {
        f.sparMode = true;
        f.sparringActive = 1;
        const int32_t attacker = g.followSide >= 0 ? g.followSide : gates.localSide;
        f.attackerSide = attacker;
        const uint32_t t = g.ops.frame();
        // With 50 as the highest frame, a call for 47 is a replay, and so are 48 to 50; 51 is new
        // again.
        g.replaying = g.highestFrame != 0 && t <= g.highestFrame;
        if (!g.replaying) {
            g.highestFrame = t;
        }
        MoveState& state = g.tracker.State();
        Checkpoint& checkpoint = g.ring[t % CHECKPOINTS];
        const size_t extra = extraBytes(g.ops);
        // Only a step back in time restores. After frame 50, a call for 47 loads the checkpoint of
        // 47; once 47 is observed, 48 follows it and carries on from the corrected state.
        if (g.replaying && !(state.hasPrev && t > state.prevFrame)) {
            // The slot may hold a frame 128 or more away, which must not be restored.
            if (checkpoint.valid && checkpoint.frame == t) {
                state = checkpoint.state;
                if (extra != 0) {
                    std::memcpy(g.ops.extraState, checkpoint.extra, extra);
                }
            } else {
                // Without a matching checkpoint the tracker starts afresh, rather than mix frames
                // from the abandoned timeline.
                g.tracker.Clear();
            }
        }
        // Saved after the restore and before Observe, so the slot holds the state going into frame
        // t. Replayed frames overwrite their old checkpoints with corrected ones.
        checkpoint.valid = true;
        checkpoint.frame = t;
        checkpoint.state = state;
        if (extra != 0) {
            std::memcpy(checkpoint.extra, g.ops.extraState, extra);
        }
        FighterSample a;
        FighterSample d;
        // The attacker is read first and the other side is 1 - attacker, which relies on sides
        // being 0 or 1.
        if (g.ops.sample && g.ops.sample(attacker, a) && g.ops.sample(1 - attacker, d)) {
            f.overlayActive = true;
            observe(a, d, t);
        } else {
            clearMeasurement();
        }
        return;
    }
    // The exchange makes the teardown run once per sparring run and leaves later calls with
    // nothing to do.
    if (f.sparMode.exchange(false)) {
        f.attackerSide = 0;
        f.sparringActive = 0;
        g.replaying = false;
        g.highestFrame = 0;
        for (Checkpoint& checkpoint : g.ring) {
            // A later session may reach the same frame numbers, and an old checkpoint would then
            // pass the frame test.
            checkpoint.valid = false;
        }
        clearMeasurement();
    }
}

bool OverlayActive() {
    return flags().overlayActive;
}

uint8_t SparringActive() {
    return flags().sparringActive;
}

bool FightersRead() {
    return flags().fightersRead;
}

// Serves the pair published by offline practice; on false, out is left unchanged.
bool FighterState(int port, FighterSample& out) {
    if (!flags().fightersRead || port < 0 || port > 1) {
        return false;
    }
    out = game().published[port];
    return true;
}

const char* FighterName(int port) {
    const FrameDataOps& ops = game().ops;
    return flags().installed && ops.fighterName ? ops.fighterName(port) : nullptr;
}

void PublishResult(const MoveResult& result) {
    Exchange& e = exchange();
    std::lock_guard guard(e.lock);
    e.result = result;
}

MoveResult LastResult() {
    Exchange& e = exchange();
    std::lock_guard guard(e.lock);
    return e.result;
}

// Longer text is cut to NOTICE_CHARS - 1 characters. The deadline is a time on the steady clock
// that NoticeShowing reads, not a duration.
void SetNotice(const char* text, uint64_t until_ns) {
    Exchange& e = exchange();
    std::lock_guard guard(e.lock);
    std::snprintf(e.notice, sizeof e.notice, "%s", text);
    e.noticeUntilNs = until_ns;
}

bool NoticeShowing(char (&text)[NOTICE_CHARS]) {
    Exchange& e = exchange();
    std::lock_guard guard(e.lock);
    // An empty notice counts as none, and the notice still shows at the exact deadline. On false
    // the caller's buffer is not written.
    if (e.notice[0] == '\0' || host::clock::SteadyNs() > e.noticeUntilNs) {
        return false;
    }
    std::memcpy(text, e.notice, sizeof text);
    return true;
}

void ResetForTests() {
    // Drops the operations, checkpoints and tracker together. Callbacks already in the hook lists
    // stay there, but find nothing installed to measure.
    game() = GameThread{};
    Flags& f = flags();
    f.installed = false;
    f.overlayEnabled = true;
    f.blockOption = 0;
    f.techOption = 0;
    f.practiceOn = false;
    f.fightersRead = false;
    f.overlayActive = false;
    f.sparMode = false;
    f.sparringActive = 0;
    f.attackerSide = 0;
    SetNotice("", 0);
    PublishResult({});
    ResetDummyForTests();
}

} // namespace framedata
