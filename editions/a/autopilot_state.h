#pragma once

// Edition A's autopilot state beyond the shared record and its guest words; everything here is
// under autopilot::Shared().lock.

#include <cstdint>

#include "editions/a/autopilot.h"

namespace input {
struct PadState;
}

namespace autopilot::a {

inline constexpr uint32_t MENU_ACTION_WORD = 0x0046CDB8;
inline constexpr uint32_t MODE4_PICKING_INDEX = 0x0046CDB4;
inline constexpr uint32_t PLAYER_RECORDS[2] = {0x00620FC4, 0x00621030};
inline constexpr uint32_t RECORD_PORT = 0x00;
inline constexpr uint32_t RECORD_SELECT_STATE = 0x08;
inline constexpr uint32_t RECORD_HEALTH = 0x0C;
inline constexpr uint32_t RECORD_COSTUME = 0x14;
inline constexpr uint32_t RECORD_CHARACTER = 0x54;
inline constexpr uint32_t CURSOR_WORDS[2] = {0x00471B1C, 0x00471B18};
inline constexpr uint32_t SCREEN_KIND_WORD = 0x00471B24;
inline constexpr uint32_t GRID_24 = 0x003F9210;
inline constexpr uint32_t GRID_12 = 0x003F95D0;
inline constexpr uint32_t GRID_SLOT_BYTES = 40;
inline constexpr uint32_t NAME_TABLE = 0x003F89E0;
inline constexpr uint32_t NAME_ENTRY_BYTES = 16;
inline constexpr uint32_t NAME_COUNT = 40;
inline constexpr uint32_t NAME_MAX_BYTES = 64;
inline constexpr uint32_t ARENA_CHOICE_WORD = 0x0062031C;
inline constexpr int32_t ARENA_LIMIT = 35;
inline constexpr uint32_t CHESS_SLOTS[2] = {0x0C, 0x2C}; // five words each in the team record
inline constexpr uint32_t CHESS_EMPTY = 41;
inline constexpr uint32_t CURSOR_REPORT = 0xC5000000;
inline constexpr uint32_t KIND_CHESS = 1;
inline constexpr uint32_t KIND_GRID_12 = 2;
inline constexpr uint32_t SELECT_PICKING = 1;
inline constexpr uint32_t SELECT_PICKED = 2;

inline constexpr uint16_t DPAD_UP = 0x01;
inline constexpr uint16_t DPAD_DOWN = 0x02;
inline constexpr uint16_t DPAD_LEFT = 0x04;
inline constexpr uint16_t DPAD_RIGHT = 0x08;
inline constexpr uint16_t START = 0x10;

struct Pick {
    int32_t character = -1;
    int64_t costume_flags = 0;
    int32_t arena = -1;
};

struct Side {
    Pick pick;
    int32_t peer_cursor = -1;
    // The remote mirror: the last 0.1 s tick decided and its presses.
    int64_t mirror_tick = -1;
    uint16_t mirror_dpad = 0;
    bool mirror_a = false;
    // The chess cursor walk.
    bool walking = false;
    int32_t walk_target = 0;
    int64_t chess_step = -1;
    uint16_t chess_dpad = 0;
    bool chess_a = false;
    uint32_t team[5] = {};
    bool team_known = false;
    bool costume_pending = false;
    uint32_t pending_flags = 0;
};

struct State {
    StartUp start_up;
    Side sides[2];
    uint32_t menu_actions_at = 0;
    uint32_t fight_setups_at = 0;
    uint32_t special_starts_at = 0;
    bool picks_sent = false;
    int32_t last_cursor_sent = -1;
    bool chess_started = false;
    uint64_t chess_start_frame = 0;
    int64_t chess_log_period = -1;
    bool unlock_logged = false;
};

State& Own();

// Presses on a state about to reach the game.
void Press(input::PadState& pad, uint16_t digital, bool a);

// The select screen's grid: slot count, columns, and the slot holding a character (-1: none).
struct Grid {
    uint32_t address = GRID_24;
    int32_t slots = 24;
    int32_t columns = 8;
};
Grid CurrentGrid();
int32_t SlotOf(const Grid& grid, int32_t character);
// The d-pad press from `cursor` toward `target` on a grid of `columns`; 0 when they are equal.
uint16_t MoveToward(int32_t cursor, int32_t target, int32_t columns);

uint32_t SelectState(int side);
int32_t Cursor(int side);

// Select-screen steps, under the lock.
void SelectStep(Data& data, int side, input::PadState& pad, double elapsed);
void ChessStep(Data& data, int side, input::PadState& pad, double elapsed);
void SyncPicks(Data& data);
void ResetPicks(Data& data);
void EnterSelect(Data& data);
void UnlockAll();
void UnlockForPractice();

} // namespace autopilot::a
