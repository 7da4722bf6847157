#pragma once

// The frame-data overlay: measures each attack of one fighter against the other in a practice
// fight (startup, active frames, recovery, advantage), owns the practice dummy's block and
// tech-roll options, and publishes both fighters' state samples each frame. It knows the game only
// through the edition's FrameDataOps record.
//
// Threads: the measurement, the samples and the dummy helpers run on the game's main guest thread
// (frame callbacks and the edition's hooks); keys arrive on the window thread; drawing runs on the
// render thread inside the renderer's Dear ImGui frame under the overlay lock. The options and
// flags are atomics; the last move result and the notice are exchanged under one small mutex.
// `framedata::SetActive` is declared with the link's setters in training_features.h.

#include <cstddef>
#include <cstdint>

struct ImFont;

namespace framedata {

// One fighter's state in one frame, as the edition reads it.
struct FighterSample {
    bool canAct = false;     // it can act this frame
    bool canActNext = false; // it can act from the next frame
    bool neutral = false;    // no move in progress
    bool canGuard = false;   // it could guard this frame
    bool guardFlag = false;  // the edition's guard-option bit
    bool hitActive = false;  // its attack is active this frame
    int32_t contact = 0;     // 1 its attack hit, 2 it was blocked, 0 none
};

// The edition's record, copied at install. Every function runs on the game's main thread.
struct FrameDataOps {
    // True in a game state where frame data and the dummy options apply (a practice fight).
    bool (*applies)() = nullptr;
    // The game's own frame counter: the time base of every measurement.
    uint32_t (*frame)() = nullptr;
    // False when the fighter on port 0 or 1 cannot be read.
    bool (*sample)(int port, FighterSample& out) = nullptr;
    // The fighter's character name, or null; the text stays valid until the next call. May be
    // null itself.
    const char* (*fighterName)(int port) = nullptr;
    // 1: a move whose attacker can act again is concluded only 30 frames later, unless a guard
    // frame was found.
    uint8_t waitAfterRecovery = 0;
    // 1: the guard frame may be put one frame earlier.
    uint8_t refineGuard = 0;
    // The edition's own state saved and restored with each rollback checkpoint (64 bytes at most
    // are used).
    void* extraState = nullptr;
    size_t extraSize = 0;
};

// The options read at install (environment variables, edition-prefixed except the first).
struct Options {
    bool overlayEnabled = true; // BRUX_FRAMEDATA
    int32_t blockOption = 0;    // FRAMEDATA_DUMMY: 0 stands, 1 blocks, 2 crouch blocks
    int32_t techOption = 0;     // FRAMEDATA_TECH: 0 none, 1 up, 2 down, 3 back, 4 at random
    int32_t followSide = -1;    // FRAMEDATA_FOLLOW: -1 the local netplay side, else 0 or 1
    bool trace = false;         // FRAMEDATA_TRACE
};

// The variables' texts (null: unset) to options: integers with clamps, the last two by presence.
Options ParseOptions(const char* framedata, const char* dummy, const char* tech, const char* follow,
                     const char* trace);

// Once, from the edition's static start-up: copies the record, reads the options and registers
// OnFrameStart and OnBeforeInput with the frame lists.
void Install(const FrameDataOps& ops);
// Sets the options as Install does (overlayEnabled, blockOption and techOption stay atomics that
// the keys and the display file change later).
void ApplyOptions(const Options& options);

// The two frame callbacks: Rodado Practice is measured before input, other practice at frame
// start.
void OnFrameStart(uint64_t frame);
void OnBeforeInput(uint64_t frame);

// Readers of this frame's flags and samples.
bool OverlayActive();
uint8_t SparringActive();
bool FightersRead();
bool FighterState(int port, FighterSample& out);
const char* FighterName(int port);

// The practice dummy's options for the edition's fighter hooks (game thread).
int32_t DummyBlockMode();
bool ShouldBlock(int32_t kind, int32_t stand_kind, int32_t crouch_kind);
int32_t TechOption();
// By the armed tech choice: 1 or 0 for whether the decision kind fits it, -1 without a choice.
int32_t TechChoiceFits(int32_t kind);
// The edition saw side `port`'s attack routine run in this frame.
void NoteAttackFrame(int port);
// The FRAMEDATA_VERSUS option, read once on first use.
bool VersusAllowed();

// A knockdown the dummy may roll out of: armed when the hook is entered, reported when it is left
// (also by an exception, which is how a guest continuation leaves it: "it rolls").
struct TechRollGuard {
    bool armed = false;
    int exceptions = 0;
};
void ArmTechRoll(TechRollGuard& guard, bool is_dummy);
void ReportTechRoll(TechRollGuard& guard);

// Arms on construction and reports on every way out of the scope.
class TechRollScope {
public:
    explicit TechRollScope(bool is_dummy) { ArmTechRoll(m_guard, is_dummy); }
    ~TechRollScope() { ReportTechRoll(m_guard); }
    TechRollScope(const TechRollScope&) = delete;
    TechRollScope& operator=(const TechRollScope&) = delete;

private:
    TechRollGuard m_guard;
};

// The overlay's large font, in pixels.
inline constexpr float FontSize = 48.0f;
// Adds the overlay's font to the Dear ImGui atlas (the default font first when it is empty);
// Font() stays null when the font file is missing.
void LoadFont();
ImFont* Font();

// Inside the renderer's Dear ImGui frame (under the overlay lock).
void DrawOverlay(double frames_per_second);
// WM_KEYDOWN first presses of F6, F7 and F8; always false (the key goes on to the game window).
bool OnKey(void* window, uint32_t message, uint64_t wparam, int64_t lparam);

} // namespace framedata
