#pragma once

// Edition B's game state as the host reads it: the game mode and active state, the counters of
// game events that the event hooks raise, the two redirections they apply, and the match-setup
// lists the fight-setup hook runs.

#include <atomic>
#include <cstdint>

#include "runtime/training/frame_hooks.h"

namespace game {

inline constexpr uint32_t MODE_WORD = 0x0042A89C;
inline constexpr uint32_t ACTIVE_STATE_WORD = 0x002D4BF8; // the running screen's handler
inline constexpr uint32_t SELECT_STATE = 0x0010C640;
inline constexpr uint32_t MAIN_MENU_STATE = 0x000E24E0;
inline constexpr uint32_t FIGHT_STATE = 0x0006E010;
inline constexpr uint32_t ATTRACT_STATE = 0x000238E0;
inline constexpr uint32_t FRAME_COUNTERS[2] = {0x0042A888, 0x0042A8A0};
inline constexpr uint32_t PLAYER_STATES[2] = {0x002EA550, 0x002EA554}; // 2 choosing, 3 chosen
inline constexpr uint32_t CHARACTERS[2] = {0x00271F00, 0x00271F04};    // 24 = none
inline constexpr uint32_t SELECT_CURSORS[2] = {0x002EA660, 0x002EA65C};
inline constexpr uint32_t ARENA_WORD = 0x0024C6E8;
inline constexpr uint32_t SELECT_ARENA_WORD = 0x0042C754;
inline constexpr uint32_t PAUSE_WORD = 0x00321424;
inline constexpr uint32_t HEALTH[2] = {0x0042C774, 0x0042C770}; // f32, 1.0 full
inline constexpr uint32_t ROUND_WINS[2] = {0x0042C76C, 0x0042C768};
inline constexpr uint32_t ROUND_WORD = 0x0042C778;
inline constexpr uint32_t TIME_WORD = 0x0042C77C;
inline constexpr uint32_t WINNER_WORD = 0x0042C758;
inline constexpr uint32_t FIGHTER_RECORDS[2] = {0x002EA540, 0x002EA544};
// The menu page stack: in use when its word is non-zero; the page at each depth, and each page's
// highlighted item.
inline constexpr uint32_t PAGE_STACK_WORD = 0x002CE63C;
inline constexpr uint32_t PAGE_DEPTH_WORD = 0x002D4CFC;
inline constexpr uint32_t PAGES = 0x002D4C94;
inline constexpr uint32_t PAGE_ITEMS = 0x00268D68; // + 28 x page
inline constexpr uint32_t CONFIRMING_PLAYER_WORD = 0x002D4CF8;

inline constexpr uint32_t MODE_OPTIONS = 8; // no match setup runs in it

uint32_t Mode();
bool AtMenus();

uint32_t FightSetups();
uint32_t MainMenuVisits();
uint32_t MenuConfirms();
uint32_t StateSwitches();
// The game frame of the last fight setup.
uint64_t LastFightSetupFrame();

// The main-menu mode a confirm of items 0 to 2 is turned into; -1 is none.
void SetMenuRedirect(int32_t mode);
int32_t MenuRedirect();
// The arena the next arena choice takes; -1 leaves the game's choice.
void SetForcedArena(int32_t arena);
int32_t ForcedArena();

// The counters and redirections behind the accessors, raised and read by the event hooks.
struct EventCounters {
    std::atomic<uint32_t> fight_setups{0};
    std::atomic<uint32_t> main_menu_visits{0};
    std::atomic<uint32_t> menu_confirms{0};
    std::atomic<uint32_t> state_switches{0};
    std::atomic<uint64_t> last_fight_setup_frame{0};
    std::atomic<int32_t> menu_redirect{-1};
    std::atomic<int32_t> forced_arena{-1};
};
EventCounters& Counters();

} // namespace game

namespace arena {

// The arena the game is in or has chosen, -1 for none.
int32_t CurrentArena();

} // namespace arena

namespace hooks {

// The list the fight-setup hook runs just before the game's own fight setup.
void AddMatchSetupList(ArgCallback callback);
void RunMatchSetupLists(X86Context& context);
// The first list's entry that runs the adapter's match-setup callbacks, outside the options mode.
void RunMatchSetupList(X86Context& context);

} // namespace hooks
