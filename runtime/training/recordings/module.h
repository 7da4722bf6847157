#pragma once

// The recordings' state shared between their files: the game thread's state, the key counters
// and the view exchanged with the render thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/training/recordings/recordings.h"

namespace record {

// Owned by the game thread.
struct GameState {
    RecordDummy dummy;
    bool hasDummy = false;
    Slots slots;
    std::string loadedName;
    bool active = false;
    RecordMode mode = RecordMode::Idle;
    int32_t currentSlot = 0;
    int32_t playingSlot = 0;
    int32_t playbackMode = 0; // 0 once, 1 repeat, 2 random slot
    bool waitingForDummy = false;
    uint32_t actionFrame = 0;
    uint32_t recordStartFrame = 0;
    uint32_t playStartFrame = 0;
    uint32_t playPosition = 0;
    uint32_t settleUntil = 0;
    bool firstFramePending = false;
    int32_t turnPresses = 0;
    int32_t stylePresses = 0;
    uint64_t now = 0; // the game frame of the step under way
    uint64_t windowUntil = 0;
    uint64_t noticeUntil = 0;
    char notice[NOTICE_BYTES] = {};
};
GameState& game();

// Raised by the window thread, taken by the game thread.
struct Requests {
    std::atomic<uint32_t> record{0};
    std::atomic<uint32_t> play{0};
    std::atomic<uint32_t> slotStep{0};
    std::atomic<uint32_t> modeStep{0};
};
Requests& requests();

std::atomic<bool>& drivesDummy();

void PublishView(const RecordView& view);

// The base folder tests set, empty for the program's.
std::filesystem::path& baseFolder();

const char* PlaybackWord(int32_t mode);

} // namespace record
