#pragma once

// Practice recordings: up to eight slots of the practice dummy's input, recorded from player 1's
// controller and played back through the dummy, kept per edition and dummy character in files
// under practice/. The game is reached only through the edition's RecordDummy record.
//
// Threads: Step runs on the game's main guest thread after the game's input update; OnKey runs
// on the window thread and only raises atomic counters; DrawWindow runs in the renderer's Dear
// ImGui frame under the overlay lock and takes only the view mutex. `record::DrivesDummy` is
// declared with the link's setters in training_features.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace record {

inline constexpr size_t SLOT_COUNT = 8;
inline constexpr size_t MAX_FRAMES = 1800; // 30 seconds at 60 frames a second

// One recorded frame; 9 bytes in a file.
struct RecordFrame {
    uint32_t buttons = 0; // the game's digital button word
    uint32_t sticks = 0;  // one byte per axis; 0x807F807F is all centred
    bool facesLeft = false;
};

struct Slot {
    std::vector<RecordFrame> frames;
    int32_t style = -1; // the dummy's fighting style when the recording started, -1 unknown
};
using Slots = std::array<Slot, SLOT_COUNT>;

enum class RecordMode : int32_t { Idle = 0, Recording = 1, Playing = 2, Settling = 3 };

// What the dummy is given or got.
struct DummyInput {
    uint32_t buttons = 0;
    uint32_t sticks = 0;
};

// The `drive` operations.
inline constexpr int DRIVE_RELEASE = 0;
inline constexpr int DRIVE_PLAYER_ONE = 1; // player 1's controls drive the dummy
inline constexpr int DRIVE_INPUT = 2;

// The edition's dummy, copied by SetDummy. Every function runs on the game's main thread.
struct RecordDummy {
    uint32_t (*frame)() = nullptr;       // the game's own frame counter
    bool (*held)() = nullptr;            // the game holds the dummy: leave it alone
    bool (*facesLeft)() = nullptr;       //
    bool (*facesAway)() = nullptr;       // its back is to player 1; may be null
    int32_t (*style)() = nullptr;        // its fighting style, -1 unknown; may be null
    uint32_t (*styleButton)() = nullptr; // the button that changes style; may be null
    void (*drive)(int op, const DummyInput& in, DummyInput& out) = nullptr;
    uint32_t leftButton = 0x8000;
    uint32_t rightButton = 0x2000;
    uint32_t neutralSticks = 0x807F807F;
};

inline constexpr size_t NOTICE_BYTES = 64;

// The window's copy of the module state.
struct RecordView {
    uint8_t active = 0;
    uint8_t showWindow = 0;
    uint8_t waitingForDummy = 0;
    int32_t mode = 0; // settling shows as idle
    int32_t playbackMode = 0;
    int32_t currentSlot = 0;
    int32_t playingSlot = 0;
    int32_t position = 0;
    int32_t lengths[SLOT_COUNT] = {};
    char notice[NOTICE_BYTES] = {};
};

// Once, from the edition's start-up: copies the record and registers Step after input.
void SetDummy(const RecordDummy& dummy);
// The per-frame driver; `n` is the game frame number (game::FrameCounter).
void Step(uint64_t n);
// Keys F9 to F12 for the edition's window callback: true (with *result 0) for F10 only.
bool OnKey(void* window, uint32_t message, uint64_t wparam, int64_t lparam, int64_t* result);
// Inside the renderer's Dear ImGui frame.
void DrawWindow();
RecordView View();

// The dummy name as file names take it: ASCII letters and digits lower-cased, every other byte
// "_", at most 32 characters, "dummy" when empty or null.
std::string NormaliseName(const char* name);
// <program folder>/practice/<tag>-<name>.rec.
std::filesystem::path FilePath(const std::string& name);

// Reads a recordings file into `slots` (each slot read replaces the one there); a missing file
// changes nothing. Returns how many slots were stored. Logs a file that is not a recordings file.
size_t LoadFile(const std::filesystem::path& path, const std::string& name, Slots& slots);
// Writes version 2 with all eight slots to a temporary file beside `path`, then moves it over
// `path`. False, with "record: cannot write" logged and `path` as it was, on any failure.
bool SaveFile(const std::filesystem::path& path, const Slots& slots);

// The file's bytes for `slots` (version 2).
std::string Serialise(const Slots& slots);

// Tests: the folder in place of the program's folder (empty: the program's), the step that moves
// the temporary file over the old one (null: the host's), and the module back to its start.
void SetBaseFolderForTests(const std::filesystem::path& folder);
using ReplaceStep = int (*)(const std::string& from, const std::string& to);
void SetReplaceForTests(ReplaceStep replace);
void ResetForTests();
// The game thread's slots (tests and benchmarks).
Slots& SlotsForTests();

} // namespace record
