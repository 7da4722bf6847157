#pragma once

// Edition B's autopilot state beyond the common record, and the guest words it reads; everything
// here is under autopilot::Shared().lock.

#include <cstdint>
#include <string>

#include "editions/b/autopilot.h"

namespace input {
struct PadState;
}

namespace autopilot::b {

inline constexpr uint32_t HIGHLIGHTED_ITEM = 0x00268D84;
inline constexpr uint32_t CONTROLLERS = 0x002EFD80;
inline constexpr uint32_t CONTROLLER_BYTES = 120;
inline constexpr uint32_t CONTROLLER_OPEN = 0x1C;
inline constexpr uint32_t CHARACTER_RECORDS = 0x00243BDC;
inline constexpr uint32_t CHARACTER_RECORD_BYTES = 272;
inline constexpr int32_t CHARACTER_COUNT = 24;
inline constexpr uint32_t NAME_MAX_BYTES = 32;
inline constexpr uint32_t GRID = 0x00273E38;
inline constexpr uint32_t GRID_SLOT_BYTES = 44;
inline constexpr int32_t GRID_SLOTS = 32;
inline constexpr int32_t GRID_COLUMNS = 3;
inline constexpr uint32_t GRID_END = 24;
inline constexpr uint32_t UNLOCK_CHARACTERS = 0x00273580;
inline constexpr uint32_t UNLOCK_COSTUMES = 0x002EA844;
inline constexpr uint32_t UNLOCK_ARENAS = 0x00273584;
inline constexpr uint32_t P2_CONTROLLER_PORT = 0x00266B28;
inline constexpr uint32_t CURSOR_REPORT = 0xC5000000;
inline constexpr int32_t ARENA_LIMIT = 25;
// Characters 22 and 23 stand in no slot: DOWN with A on slot 18 or 20 picks them.
inline constexpr int32_t HIDDEN_FIRST = 22;
inline constexpr int32_t HIDDEN_SLOTS[2] = {18, 20};

inline constexpr uint32_t SELECT_CHOOSING = 2;
inline constexpr uint32_t SELECT_CHOSEN = 3;
inline constexpr uint32_t MODE_VERSUS = 1;
inline constexpr uint32_t MODE_PRACTICE = 6;

inline constexpr uint16_t DPAD_UP = 0x01;
inline constexpr uint16_t DPAD_DOWN = 0x02;
inline constexpr uint16_t DPAD_LEFT = 0x04;
inline constexpr uint16_t DPAD_RIGHT = 0x08;
inline constexpr uint16_t START = 0x10;

// The presses of one port for the current tick.
struct PressSlot {
    int64_t tick = -1;
    uint16_t buttons = 0;
    uint8_t a = 0;
    bool x = false;
};

struct Pick {
    bool chosen = false;
    int32_t character = -1;
    int64_t costume = -1;
    int32_t arena = -1;
    bool costume_pending = false;
    uint32_t costume_value = 0;
    int32_t peer_cursor = -1;
};

struct State {
    StartUp start_up;
    std::string words[2]; // the start-up's names, kept for the request
    uint32_t forced_ports = 0;
    uint32_t menu_confirms_at = 0;
    uint32_t fight_setups_at = 0;
    int32_t wanted_item = -1;
    bool versus_through_arcade = false;
    bool in_attract = false;
    bool unlock_logged = false;
    PressSlot slots[2];
    Pick picks[2];
    int32_t last_cursor_sent = -1;
    bool reported = false;
};

State& Own();

void Press(input::PadState& pad, const PressSlot& slot);

// Guest reads.
uint32_t SelectState(int player);
int32_t Cursor(int player);
uint32_t Character(int player);
// The guest address of the player's costume word; 0 when none is committed there.
uint32_t CostumeWord(int player);
// The grid slot that holds `character`, -1 when none does before the end marker.
int32_t SlotOf(int32_t character);
// The number of grid slots before the end marker.
int32_t GridLength();
// A character's name, "?" when its record has none.
std::string CharacterName(int32_t character);

// Under the lock.
void ResetPicksLocked(Data& data);
void SyncPicks(Data& data);
void DriveSelectCursor(Data& data, uint32_t port, input::PadState& pad, double elapsed);
void UnlockAll();
void UnlockForPractice();

// Frame start with TQKO_TEST_ONE_HIT: in an arcade fight P1 keeps 0.5 health or more and P2
// drops to 0.01.
void OneHitTest(uint64_t frame);

} // namespace autopilot::b
