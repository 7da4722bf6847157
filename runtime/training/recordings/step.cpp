// The per-frame driver on the game thread: the key requests, the start and end of a practice
// fight, and the dummy driven while a slot records or plays.

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/recordings/recordings.h"
#include "runtime/training/training_features.h"

namespace record {

namespace {

// Counted in the game frames Step receives, about three seconds at 60 a second: how long a key
// press or a notice keeps the window up.
constexpr uint64_t KEY_WINDOW_FRAMES = 180;
constexpr uint64_t FIGHT_WINDOW_FRAMES = 600;
// The longest wait for the dummy to become free after a recording or playback. It counts in the
// dummy's own frame counter, not in Step's frame number.
constexpr uint32_t SETTLE_FRAMES = 180;
// Turn and style presses are each capped at this number per attempt. A dummy that still has not
// turned or changed style is then recorded or played as it is, so the wait cannot go on for ever.
constexpr int32_t MAX_PRESSES = 3;
constexpr const char* PLAYBACK_WORDS[] = {"once", "repeat", "random slot"};
constexpr int32_t RANDOM_SLOT = 2;

// Seeded once, on the first random pick. The generator has no lock, so it belongs to the game
// thread.
std::mt19937& randomSlots() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

// Signed comparison of game frame numbers that may wrap.
bool before(uint32_t frame, uint32_t limit) {
    // The unsigned difference read as signed survives the wrap: frame 0xFFFFFFFE against limit 2
    // gives -4, so it is still before. This holds while the two are less than 2^31 frames apart.
    return static_cast<int32_t>(frame - limit) < 0;
}

uint32_t dummyFrame() {
    const GameState& g = game();
    return g.dummy.frame ? g.dummy.frame() : 0;
}

bool facesLeft() {
    const GameState& g = game();
    return g.dummy.facesLeft && g.dummy.facesLeft();
}

int32_t currentStyle() {
    const GameState& g = game();
    return g.dummy.style ? g.dummy.style() : -1;
}

// `out` starts as a copy of `in`, so without a drive function the caller gets its own input back
// rather than garbage.
DummyInput drive(int op, DummyInput in) {
    const GameState& g = game();
    DummyInput out = in;
    if (g.dummy.drive) {
        g.dummy.drive(op, in, out);
    }
    return out;
}

void release() {
    drive(DRIVE_RELEASE, {0, game().dummy.neutralSticks});
}

// Unlike release(), this keeps the dummy under the module's input, with no button down and the
// sticks centred. It fills the frames spent waiting.
void feedNeutral() {
    drive(DRIVE_INPUT, {0, game().dummy.neutralSticks});
}

// Fighter 1 is the dummy. A sample that cannot be read counts as not able to act, so callers keep
// waiting instead of starting on unknown state.
bool dummyCanAct() {
    framedata::FighterSample sample;
    return framedata::FighterState(1, sample) && sample.canAct && sample.neutral;
}

// Text beyond 63 characters is cut. The notice can only extend the window's time: with 600 frames
// still to run, a 180-frame notice leaves the later end in place.
void setNotice(const char* text) {
    GameState& g = game();
    std::snprintf(g.notice, sizeof g.notice, "%s", text);
    g.noticeUntil = g.now + KEY_WINDOW_FRAMES;
    g.windowUntil = std::max(g.windowUntil, g.noticeUntil);
}

double seconds(size_t frames) {
    return static_cast<double>(frames) / 60.0;
}

// Playback and recording end here when the fight goes on. driveDummy then feeds neutral input
// until the dummy can act or the limit passes, and only then hands it back.
void settle() {
    GameState& g = game();
    g.mode = RecordMode::Settling;
    g.settleUntil = dummyFrame() + SETTLE_FRAMES;
}

// Saves all slots, not just this one, and only once a character's name is known. `and_release`
// frees the dummy at once, for a fight that is over; otherwise it settles first. `currentSlot`
// must still be the recorded slot when this is called.
void endRecording(const char* suffix, bool and_release) {
    GameState& g = game();
    const size_t n = g.slots[g.currentSlot].frames.size();
    logMessage(4, "record: slot %d holds %zu frames (%.1f s)%s", g.currentSlot + 1, n, seconds(n),
               suffix);
    if (!g.loadedName.empty()) {
        SaveFile(FilePath(g.loadedName), g.slots);
    }
    char text[NOTICE_BYTES];
    std::snprintf(text, sizeof text, "slot %d: %.1f s recorded", g.currentSlot + 1, seconds(n));
    setNotice(text);
    if (and_release) {
        g.mode = RecordMode::Idle;
        release();
    } else {
        settle();
    }
}

void stopPlayback(const char* suffix, bool and_release) {
    GameState& g = game();
    logMessage(4, "record: playback stopped%s", suffix);
    g.waitingForDummy = false;
    if (and_release) {
        g.mode = RecordMode::Idle;
        release();
    } else {
        settle();
    }
}

// Chooses what plays next and arms the wait for it; the mode is left to the caller. On false
// nothing has changed, so the caller can still stop or report an empty slot.
bool pickSlot(uint32_t start_frame) {
    GameState& g = game();
    int32_t slot = -1;
    if (g.playbackMode == RANDOM_SLOT) {
        uint32_t filled = 0;
        for (const Slot& s : g.slots) {
            filled += s.frames.empty() ? 0 : 1;
        }
        if (filled == 0) {
            return false;
        }
        // The draw counts filled slots only. With slots 1 and 4 filled and a draw of 5, pick is 5
        // % 2 = 1: slot 1 lowers it to 0 and slot 4 is taken. Empty slots do not lower it, because
        // the && stops before the decrement.
        uint32_t pick = randomSlots()() % filled;
        for (size_t i = 0; i < SLOT_COUNT && slot < 0; ++i) {
            if (!g.slots[i].frames.empty() && pick-- == 0) {
                slot = static_cast<int32_t>(i);
            }
        }
    } else if (!g.slots[g.currentSlot].frames.empty()) {
        slot = g.currentSlot;
    }
    if (slot < 0) {
        return false;
    }
    // Kept apart from `currentSlot`, so F11 can move the selection during playback without
    // changing what is being played. In repeat mode the new selection counts from the next round.
    g.playingSlot = slot;
    g.waitingForDummy = true;
    g.actionFrame = start_frame;
    g.turnPresses = 0;
    g.stylePresses = 0;
    return true;
}

void turnRound(uint32_t f) {
    GameState& g = game();
    drive(DRIVE_INPUT,
          {facesLeft() ? g.dummy.leftButton : g.dummy.rightButton, g.dummy.neutralSticks});
    // The press lasts one frame. On f + 1 the dummy gets neutral input, which lets go of the
    // button, and f + 2 is the earliest frame for another check or press.
    g.actionFrame = f + 2;
    ++g.turnPresses;
    logMessage(4, "record: the dummy faces away from player 1: turned round first");
}

bool mayTurnRound() {
    const GameState& g = game();
    return g.dummy.facesAway && g.turnPresses < MAX_PRESSES && g.dummy.facesAway();
}

// An unknown style on either side (-1) or an edition without a style button gives false, and the
// slot plays in whatever style the dummy has. The check on `styleButton` is also what lets
// pressStyleButton call it.
bool styleDiffers() {
    const GameState& g = game();
    const int32_t recorded = g.slots[g.playingSlot].style;
    const int32_t current = currentStyle();
    return recorded >= 0 && current >= 0 && recorded != current && g.stylePresses < MAX_PRESSES &&
           g.dummy.styleButton;
}

void pressStyleButton(uint32_t f) {
    GameState& g = game();
    drive(DRIVE_INPUT, {g.dummy.styleButton(), g.dummy.neutralSticks});
    // As in turnRound, one neutral frame separates two presses, so each counts as a new one.
    g.actionFrame = f + 2;
    ++g.stylePresses;
    logMessage(4, "record: the dummy is in style %d, slot %d was recorded in %d: its style button",
               currentStyle(), g.playingSlot + 1, g.slots[g.playingSlot].style);
}

// Swaps left and right and keeps every other button. With the default bits 0x8010 becomes 0x2010,
// and 0xA000, both directions held, stays as it is.
uint32_t mirrorInput(uint32_t buttons) {
    const RecordDummy& d = game().dummy;
    const uint32_t cleared = buttons & ~(d.leftButton | d.rightButton);
    return cleared | ((buttons & d.leftButton) ? d.rightButton : 0) |
           ((buttons & d.rightButton) ? d.leftButton : 0);
}

void startRecording() {
    GameState& g = game();
    // The old recording goes now, not at the first recorded frame. Stopping before the dummy was
    // ready therefore leaves the slot empty.
    g.slots[g.currentSlot] = {};
    g.mode = RecordMode::Recording;
    // Recording proper waits in driveDummy until the dummy can act and has been turned round if
    // needed.
    g.firstFramePending = true;
    g.actionFrame = 0;
    g.turnPresses = 0;
    logMessage(4, "record: recording slot %d, the dummy faces %s", g.currentSlot + 1,
               facesLeft() ? "left" : "right");
    g.windowUntil = g.now + KEY_WINDOW_FRAMES;
}

// Step calls this on every frame without readable fighters, so it must be harmless to repeat. A
// recording under way is kept and saved. The slots and `loadedName` stay for the next fight.
void fightEnded() {
    GameState& g = game();
    if (g.mode == RecordMode::Playing) {
        stopPlayback(" (the fight ended)", true);
    } else if (g.mode == RecordMode::Recording) {
        endRecording(" (the fight ended)", true);
    } else {
        g.mode = RecordMode::Idle;
        release();
    }
    g.active = false;
    drivesDummy() = false;
    Requests& r = requests();
    // Presses made outside a fight are dropped here; otherwise they would start a recording or
    // playback as soon as the next one began.
    r.record = 0;
    r.play = 0;
    r.slotStep = 0;
    r.modeStep = 0;
}

void fightBegins() {
    GameState& g = game();
    g.active = true;
    g.windowUntil = g.now + FIGHT_WINDOW_FRAMES;
    const std::string name = NormaliseName(framedata::FighterName(1));
    if (name != g.loadedName) {
        // LoadFile replaces only the slots it reads, so the last character's recordings must be
        // cleared first or they would show up under the new name. With an unchanged name the slots
        // in memory are simply kept.
        g.slots = {};
        g.loadedName = name;
        LoadFile(FilePath(name), name, g.slots);
    }
}

void takeRecordRequest() {
    GameState& g = game();
    // Taking the count and zeroing it is one atomic step, so a press arriving meanwhile is left
    // for the next frame. Several presses within one frame count as one.
    if (requests().record.exchange(0) == 0) {
        return;
    }
    if (g.mode == RecordMode::Playing) {
        logMessage(4, "record: playback stopped%s", " (recording)");
        // Going from playback to recording skips settling; startRecording's own wait for the dummy
        // takes its place.
        g.waitingForDummy = false;
        g.mode = RecordMode::Idle;
        release();
        startRecording();
    } else if (g.mode == RecordMode::Recording) {
        endRecording("", false);
        g.windowUntil = g.now + KEY_WINDOW_FRAMES;
    } else {
        startRecording();
    }
}

void takePlayRequest() {
    GameState& g = game();
    if (requests().play.exchange(0) == 0) {
        return;
    }
    if (g.mode == RecordMode::Playing) {
        logMessage(4, "record: playback stopped%s", "");
        g.waitingForDummy = false;
        settle();
        g.windowUntil = g.now + KEY_WINDOW_FRAMES;
        return;
    }
    if (g.mode == RecordMode::Recording) {
        // This leaves the mode at Settling. If the slot then proves playable, Playing replaces it
        // below; if not, the settling carries on.
        endRecording(" (playing)", false);
    }
    if (pickSlot(dummyFrame() + 2)) {
        g.mode = RecordMode::Playing;
        // pickSlot accepts only slots with frames, which is what makes frames.front() valid in the
        // log line.
        const Slot& slot = g.slots[g.playingSlot];
        logMessage(4,
                   "record: playing slot %d, %s, once the dummy can act; it faces %s and is in "
                   "style %d, the recording started facing %s in style %d",
                   g.playingSlot + 1, PlaybackWord(g.playbackMode), facesLeft() ? "left" : "right",
                   currentStyle(), slot.frames.front().facesLeft ? "left" : "right", slot.style);
    } else if (g.playbackMode == RANDOM_SLOT) {
        setNotice("nothing recorded yet");
    } else {
        char text[NOTICE_BYTES];
        std::snprintf(text, sizeof text, "slot %d: empty", g.currentSlot + 1);
        setNotice(text);
    }
    g.windowUntil = g.now + KEY_WINDOW_FRAMES;
}

void takeSlotStep() {
    GameState& g = game();
    const uint32_t n = requests().slotStep.exchange(0);
    if (n == 0) {
        return;
    }
    if (g.mode == RecordMode::Recording) {
        // Must come before `currentSlot` moves, since endRecording reports and measures the slot
        // that index names.
        endRecording(" (slot changed)", false);
    }
    // Here each press counts, unlike record and play. From index 6 three presses give (6 + 3) % 8
    // = 1, shown as slot 2. Reducing n first keeps the sum from overflowing.
    g.currentSlot = static_cast<int32_t>((uint32_t(g.currentSlot) + n % SLOT_COUNT) % SLOT_COUNT);
    const size_t length = g.slots[g.currentSlot].frames.size();
    char text[NOTICE_BYTES];
    if (length == 0) {
        std::snprintf(text, sizeof text, "slot %d: empty", g.currentSlot + 1);
    } else {
        std::snprintf(text, sizeof text, "slot %d: %.1f s", g.currentSlot + 1, seconds(length));
    }
    setNotice(text);
}

void takeModeStep() {
    GameState& g = game();
    const uint32_t n = requests().modeStep.exchange(0);
    if (n == 0) {
        return;
    }
    // Wraps over the three modes: from 2, two presses give (2 + 2) % 3 = 1, repeat.
    g.playbackMode = static_cast<int32_t>((uint32_t(g.playbackMode) + n % 3) % 3);
    char text[NOTICE_BYTES];
    std::snprintf(text, sizeof text, "playback: %s", PlaybackWord(g.playbackMode));
    setNotice(text);
    logMessage(4, "record: playback %s", PlaybackWord(g.playbackMode));
}

// One recorded frame: player 1's controls drive the dummy and what it got is kept. Skipped game
// frames repeat the last frame, a frame counter standing still replaces it; the slot never
// grows past its 30 seconds, however far the counter jumps (or goes back).
void recordFrame(uint32_t f) {
    GameState& g = game();
    Slot& slot = g.slots[g.currentSlot];
    if (g.firstFramePending) {
        g.firstFramePending = false;
        // Read at the first recorded frame rather than at the key press, as the dummy may have
        // changed style while the recording waited.
        slot.style = currentStyle();
        logMessage(4, "record: the recording starts, the dummy in style %d", slot.style);
    }
    const DummyInput got = drive(DRIVE_PLAYER_ONE, {0, g.dummy.neutralSticks});
    const RecordFrame frame{got.buttons, got.sticks, facesLeft()};
    if (slot.frames.empty()) {
        g.recordStartFrame = f;
        slot.frames.push_back(frame);
    } else {
        // With a start at 100, one frame stored and f = 103, d is 3: the slot is filled to three
        // frames with copies of the last, and the new one goes in at index 3. A counter that falls
        // behind the start wraps to a huge d, which fills the slot and ends the recording.
        const uint32_t d = f - g.recordStartFrame;
        const size_t fill = std::min<size_t>(d, MAX_FRAMES);
        if (slot.frames.size() < fill) {
            slot.frames.resize(fill, slot.frames.back());
        }
        if (slot.frames.size() < MAX_FRAMES) {
            if (slot.frames.size() == d) {
                slot.frames.push_back(frame);
            } else {
                slot.frames.back() = frame;
            }
        }
    }
    if (slot.frames.size() >= MAX_FRAMES) {
        endRecording(" (30 seconds)", false);
    }
}

// True when a recorded frame was played.
bool playFrame(uint32_t f) {
    GameState& g = game();
    const Slot& slot = g.slots[g.playingSlot];
    // The position comes from the frame counter, not from a count of calls, so frames the game
    // skips are skipped in the recording too and the timing holds.
    g.playPosition = f - g.playStartFrame;
    if (g.playPosition >= slot.frames.size()) {
        // In repeat and random mode a successful pick keeps the mode at Playing and waits at least
        // 20 frames before the next round.
        if (g.playbackMode == 0 || !pickSlot(f + 20)) {
            stopPlayback(" (the sequence is over)", false);
        }
        feedNeutral();
        return false;
    }
    const RecordFrame& frame = slot.frames[g.playPosition];
    uint32_t buttons = frame.buttons;
    // Directions are stored as pressed, so when the dummy now faces the other way left and right
    // are exchanged to keep forward forward.
    if (frame.facesLeft != facesLeft()) {
        buttons = mirrorInput(buttons);
    }
    drive(DRIVE_INPUT, {buttons, frame.sticks});
    return true;
}

// Drives the dummy for this frame; true when a frame was recorded or played.
bool driveDummy() {
    GameState& g = game();
    // A hold by the game releases the dummy but keeps the mode, so recording or playback is taken
    // up again when the hold ends.
    if (g.mode == RecordMode::Idle || (g.dummy.held && g.dummy.held())) {
        release();
        return false;
    }
    const uint32_t f = dummyFrame();
    switch (g.mode) {
    case RecordMode::Settling:
        if (dummyCanAct() || !before(f, g.settleUntil)) {
            g.mode = RecordMode::Idle;
            release();
        } else {
            feedNeutral();
        }
        return false;
    case RecordMode::Recording:
        // Readiness and facing are checked only before the first frame. Once frames are being
        // stored, the dummy's own moves must not interrupt the recording.
        if (g.firstFramePending) {
            if (before(f, g.actionFrame) || !dummyCanAct()) {
                feedNeutral();
                return false;
            }
            if (mayTurnRound()) {
                turnRound(f);
                return false;
            }
        }
        recordFrame(f);
        return true;
    case RecordMode::Playing:
        if (g.waitingForDummy) {
            if (before(f, g.actionFrame) || !dummyCanAct()) {
                feedNeutral();
                return false;
            }
            // Facing is put right before style. Each press returns here through the wait above, so
            // both are checked again on a frame where the dummy can act.
            if (mayTurnRound()) {
                turnRound(f);
                return false;
            }
            if (styleDiffers()) {
                pressStyleButton(f);
                return false;
            }
            // The start is set on the frame the dummy is ready, and playFrame runs on that same
            // frame, so the recording begins at its frame 0.
            g.playStartFrame = f;
            g.playPosition = 0;
            g.waitingForDummy = false;
        }
        return playFrame(f);
    default:
        return false;
    }
}

RecordView makeView() {
    const GameState& g = game();
    RecordView view;
    view.active = g.active ? 1 : 0;
    view.showWindow = g.now < g.windowUntil ? 1 : 0;
    view.waitingForDummy = g.waitingForDummy ? 1 : 0;
    view.mode = static_cast<int32_t>(g.mode == RecordMode::Settling ? RecordMode::Idle : g.mode);
    view.playbackMode = g.playbackMode;
    view.currentSlot = g.currentSlot;
    view.playingSlot = g.playingSlot;
    if (g.mode == RecordMode::Playing) {
        // The position can pass the end when the counter jumps, so it is capped: position 130 in a
        // slot of 120 frames is shown as 120.
        view.position = static_cast<int32_t>(
            std::min<size_t>(g.slots[g.playingSlot].frames.size(), g.playPosition));
    } else if (g.mode == RecordMode::Recording) {
        view.position = static_cast<int32_t>(g.slots[g.currentSlot].frames.size());
    }
    for (size_t i = 0; i < SLOT_COUNT; ++i) {
        view.lengths[i] = static_cast<int32_t>(g.slots[i].frames.size());
    }
    if (g.now < g.noticeUntil) {
        std::snprintf(view.notice, sizeof view.notice, "%s", g.notice);
    }
    return view;
}

} // namespace

// Returned without a lock: other threads get the published RecordView and the atomic counters
// instead.
GameState& game() {
    static GameState state;
    return state;
}

Requests& requests() {
    static Requests counters;
    return counters;
}

std::atomic<bool>& drivesDummy() {
    static std::atomic<bool> flag{false};
    return flag;
}

const char* PlaybackWord(int32_t mode) {
    return mode >= 0 && mode < 3 ? PLAYBACK_WORDS[mode] : "";
}

bool DrivesDummy() {
    return drivesDummy();
}

void SetDummy(const RecordDummy& dummy) {
    GameState& g = game();
    const bool registered = g.hasDummy;
    g.dummy = dummy;
    g.hasDummy = true;
    // A second call replaces the functions but must not add the hook again, or Step would run
    // twice a frame.
    if (!registered) {
        hooks::AddAfterInput(Step);
    }
}

void Step(uint64_t n) {
    GameState& g = game();
    // Must come first, as the window and notice times set further down are all counted from `now`.
    g.now = n;
    if (!framedata::FightersRead()) {
        fightEnded();
        PublishView(makeView());
        return;
    }
    if (!g.active) {
        fightBegins();
    }
    // Requests are taken before the dummy is driven, so a key acts in the same step.
    takeRecordRequest();
    takePlayRequest();
    takeSlotStep();
    takeModeStep();
    const bool drove = driveDummy();
    // Stays true on frames that only wait for the dummy, but not through settling or idle.
    drivesDummy() = drove || g.mode == RecordMode::Recording || g.mode == RecordMode::Playing;
    PublishView(makeView());
}

Slots& SlotsForTests() {
    return game().slots;
}

void ResetForTests() {
    GameState& g = game();
    // The dummy and `hasDummy` survive the reset because the Step hook stays registered; clearing
    // the flag would make the next SetDummy add it a second time.
    const RecordDummy dummy = g.dummy;
    const bool has = g.hasDummy;
    g = GameState{};
    g.dummy = dummy;
    g.hasDummy = has;
    requests().record = 0;
    requests().play = 0;
    requests().slotStep = 0;
    requests().modeStep = 0;
    drivesDummy() = false;
    PublishView({});
    SetBaseFolderForTests({});
    SetReplaceForTests(nullptr);
}

} // namespace record
