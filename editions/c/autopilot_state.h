#pragma once

// Edition C's autopilot state beyond the shared record, and its guest words; everything here is
// under autopilot::Shared().lock.

#include <cstdint>
#include <string>

#include "editions/c/autopilot.h"
#include "runtime/kernel/guest_access.h"

namespace input {
struct PadState;
}

namespace autopilot::c {

inline constexpr uint32_t MENU_ACTION_WORD = 0x005B8960;
inline constexpr uint32_t CHARACTER_TABLE = 0x00560FC0;
inline constexpr uint32_t CHARACTER_ENTRY_BYTES = 20;
inline constexpr uint32_t KART_TABLE = 0x00560DA4;
inline constexpr uint32_t KART_ENTRY_BYTES = 52;
inline constexpr uint32_t KARTS = 10;
inline constexpr uint32_t GRID_SLOTS_WORD = 0x00561B08;
inline constexpr uint32_t GRID_SLOT_BYTES = 16;
inline constexpr uint32_t GRID_NEIGHBOURS = 0x00561F08;
inline constexpr uint32_t SLOTS = 64;
inline constexpr uint32_t UNSELECTABLE = 62;
inline constexpr uint32_t AVAILABILITY_MASKS[2] = {0x00561968, 0x007363C8};
inline constexpr uint32_t OPEN_WORDS[4] = {0x007363D0, 0x007363D8, 0x005BD988, 0x00548A40};
inline constexpr uint32_t FRAME_COPY_WORD = 0x005B7E64;
inline constexpr uint32_t NAME_MAX_BYTES = 64;
inline constexpr int32_t ARENA_LIMIT = 56;
inline constexpr uint32_t MODE_ONE_PORT = 4;

// The select screen object's words per player.
inline constexpr uint32_t SCREEN_CURSOR[2] = {0x10, 0x44};
inline constexpr uint32_t SCREEN_UNDER_CURSOR[2] = {0x1C, 0x50};
inline constexpr uint32_t SCREEN_COSTUME[2] = {0x24, 0x58};
inline constexpr uint32_t SCREEN_COLOURS[2] = {0x28, 0x5C};
inline constexpr uint32_t SCREEN_READY = 120;

inline constexpr uint32_t CURSOR_REPORT = 0xC5000000;
inline constexpr uint32_t KART_REPORT = 0xCA000000;

inline constexpr uint16_t DPAD_UP = 0x01;
inline constexpr uint16_t DPAD_DOWN = 0x02;
inline constexpr uint16_t DPAD_LEFT = 0x04;
inline constexpr uint16_t DPAD_RIGHT = 0x08;
inline constexpr uint16_t START = 0x10;
inline constexpr uint16_t DIRECTION_BUTTONS[4] = {DPAD_LEFT, DPAD_RIGHT, DPAD_UP, DPAD_DOWN};
inline constexpr uint8_t FULL_PRESS = 255;

inline constexpr uint32_t KART_PRESS_LIMIT = 40;
inline constexpr uint32_t TRACK_PRESS_LIMIT = 12;

// A worked-out move, redone once per tick of its period.
struct Move {
    int64_t tick = -1;
    uint16_t buttons = 0;
    uint8_t press = 0; // the A button's value, 0 for none
    int32_t last_slot = -1;
};

struct Player {
    int32_t character = -1; // the known pick
    uint32_t costume = 0;   // bit 0 costume, bit 1 the other colours
    int32_t arena = -1;
    int32_t peer_cursor = -1;
    bool costume_pending = false;
    Move cursor;
    Move kart;
    uint32_t kart_presses = 0;
};

struct State {
    StartUp start_up;
    Player players[2];
    std::string track_word;
    uint32_t track_counter = 0;
    uint32_t wanted_track = 0;
    bool track_accepted = false;
    uint32_t track_presses = 0;
    uint32_t accepted_track = 0;
    uint64_t accepted_ns = 0;
    bool picks_sent = false;
    bool kart_sent = false;
    int32_t last_cursor_sent = -1;
    bool awaiting = false;
    uint64_t awaiting_ns = 0;
    uint32_t menu_actions_at = 0;
    uint32_t fight_setups_at = 0;
    uint32_t race_loads_at = 0;
};

State& Own();

using guest::Word;
uint32_t SelectState(int player);
bool Picked(int player); // select state 2 or 3
// In netplay or watching a feed.
bool Linked(const Request& request);
// The select object's word, false without the object or with the word not committed.
bool ScreenWord(uint32_t offset, uint32_t& value);
void WriteScreenWord(uint32_t offset, uint32_t value);
// The cursor slot of a player, -1 without the select object.
int32_t Cursor(int player);
// The first grid slot holding `character`, -1 for none (and for a negative character).
int32_t SlotOf(int32_t character);
// A name read from the game (at most NAME_MAX_BYTES); empty when it is not all there.
std::string GuestName(uint32_t address);
std::string CharacterName(uint32_t character);

// Applies a move's presses to a state about to reach the game.
void Apply(const Move& move, input::PadState& pad);
// The move toward the player's target, or the other player's reported cursor.
void SlotMove(int player, Move& move);
void TowardPeerCursor(int player, Move& move);
// The kart select's move for a player.
void KartSelect(int player, Move& move);
// The kart select's set-up: the wanted track and both players' karts.
void SetUpKartSelect(Data& data);
int32_t KartByWord(std::string_view word);
// The hand-pick port during the kart select, -1 for none.
int32_t KartHandPickPort(const Request& request);

// The alias pairs in force.
std::span<const Alias> Aliases();

} // namespace autopilot::c
