#pragma once

// Edition C's game state as the host reads it: the guest locations every part of the edition
// uses, the player and input records, and the counters and values the event hooks keep.

#include <atomic>
#include <cstdint>

namespace game {

inline constexpr uint32_t MODE_WORD = 0x008292F8;
inline constexpr uint32_t ACTIVE_STATE_WORD = 0x005B8844; // the running state function
inline constexpr uint32_t CHARACTER_SELECT_STATE = 0x002057E0;
inline constexpr uint32_t KART_SELECT_STATE = 0x001052B0;
inline constexpr uint32_t MAIN_MENU_STATE = 0x0019F3D0;

// Game modes with a meaning in the host.
inline constexpr uint32_t MODE_KART_RACE = 7;
inline constexpr uint32_t MODE_VERSUS = 6;

// The two player records, 72 bytes each, and their fields.
inline constexpr uint32_t PLAYER_RECORDS[2] = {0x00831AEC, 0x00831B34};
inline constexpr uint32_t PLAYER_PORT = 0x00;
inline constexpr uint32_t PLAYER_SELECT_STATE = 0x08;
inline constexpr uint32_t PLAYER_HEALTH = 0x0C; // f32, 1.0 full
inline constexpr uint32_t PLAYER_COSTUME = 0x14;
inline constexpr uint32_t PLAYER_ROUND_WINS = 0x1C;
inline constexpr uint32_t PLAYER_CHARACTER = 0x2C;
inline constexpr uint32_t PLAYER_FIGHTER = 0x30; // the fighter record's address
inline constexpr uint32_t PLAYER_ROUTINE = 0x3C; // the routine object's address
inline constexpr uint32_t FIGHTER_RECORD_BYTES = 3200;

// The input records of ports 0 to 3, 32 bytes each, and their fields.
inline constexpr uint32_t INPUT_RECORDS = 0x00831C0C;
inline constexpr uint32_t INPUT_RECORD_BYTES = 32;
inline constexpr uint32_t INPUT_FLAGS = 0;
inline constexpr uint32_t INPUT_PAD_RECORD = 4;
inline constexpr uint32_t INPUT_PREVIOUS = 12;
inline constexpr uint32_t INPUT_NOW = 16;
inline constexpr uint32_t INPUT_PRESSED = 20;
inline constexpr uint32_t INPUT_STICKS = 24;
inline constexpr uint32_t INPUT_HOST_WRITTEN = 2; // flag bit of every host write

inline constexpr uint32_t ARENA_WORD = 0x00831A54;
inline constexpr uint32_t TRACK_WORD = 0x00831A58; // the select screen's arena choice
inline constexpr uint32_t ARENA_LIST_PLACE = 0x00831A64;
inline constexpr uint32_t ARENA_LIST = 0x00548F88; // 64 words, -1 ends it
inline constexpr uint32_t FRAME_COUNTERS[2] = {0x00709E6C, 0x00829304};
inline constexpr uint32_t RACE_KARTS = 0x0082ECA0; // + 12 x race player
inline constexpr uint32_t RACE_KART_STRIDE = 12;
inline constexpr uint32_t WINS_NEEDED = 0x00723BC0;
inline constexpr uint32_t ROUND_TIME = 0x00723BC4;
inline constexpr uint32_t BLOOD = 0x00723BC8;
inline constexpr uint32_t DEATH_TRAPS = 0x00723BCC;
inline constexpr uint32_t WINNER_WORD = 0x00830934;
inline constexpr uint32_t ROUND_WORD = 0x00831CCC;
inline constexpr uint32_t ROUND_TIMER = 0x00831CE0;
inline constexpr uint32_t RACE_RECORD_WORD = 0x005B8334; // 0 while no race is loaded
inline constexpr uint32_t RACE_VARIANT = 0x005B8344;
inline constexpr uint32_t TWISTER_INDEX = 0x005BB0C8;
inline constexpr uint32_t TWISTER_AFTER_INDEX = 0x005BB0CC;
inline constexpr uint32_t TWISTER_STATE = 0x005BA708;
inline constexpr uint32_t TWISTER_WORDS = 624;
inline constexpr uint32_t DEFAULT_PAD_RECORD = 0x0054CCA0; // 16 x 12 bytes, logical bit first
inline constexpr uint32_t BUTTON_MAP = 0x0059C828;         // 16 x {kind, button}
inline constexpr uint32_t BUTTONS = 16;
inline constexpr uint32_t CHECKED_BLOCK = 0x00830900;
inline constexpr uint32_t CHECKED_BLOCK_BYTES = 5120;

// Game functions the host calls.
inline constexpr uint32_t SEED_FUNCTION = 0x001D6070; // (seed)
inline constexpr uint32_t STATE_SWITCH = 0x0019CA30;  // (priority, state function)
inline constexpr uint32_t PLAYER_JOIN = 0x001F8C00;   // (player record, 1)

uint32_t Mode();
// The kart select, the main menu or the character select is running.
bool AtMenus();

uint32_t FightSetups();
// The game frame of the last fight setup.
uint64_t LastFightSetupFrame();
uint32_t MainMenuVisits();
uint32_t MenuActions();
uint32_t StateSwitches();
uint32_t RaceLoads();
// The character select screen's object, 0 when none is built.
uint32_t SelectScreen();
// The select screen object's word at `offset`, only while the object is committed from its
// start up to that word; false (and 0) otherwise.
bool ReadSelectScreen(uint32_t offset, uint32_t& value);

// The menu action the versus, arcade and practice actions become; -1 (or any negative) is off.
void SetMenuActionOverride(int32_t action);
int32_t MenuActionOverride();

// The counters and values behind the accessors, raised by the event hooks.
struct EventCounters {
    std::atomic<uint32_t> fight_setups{0};
    std::atomic<uint64_t> last_fight_setup_frame{0};
    std::atomic<uint32_t> main_menu_visits{0};
    std::atomic<uint32_t> menu_actions{0};
    std::atomic<uint32_t> state_switches{0};
    std::atomic<uint32_t> race_loads{0};
    std::atomic<uint32_t> select_screen{0};
    std::atomic<int32_t> menu_action_override{-1};
};
EventCounters& Counters();

} // namespace game
