#pragma once

// Edition A's game state as the host reads it: the game mode, whether the game is at its menus,
// and the counters of game events that the event hooks raise.

#include <atomic>
#include <cstdint>

namespace game {

inline constexpr uint32_t MODE_WORD = 0x0061C414;
inline constexpr uint32_t ACTIVE_STATE_WORD = 0x0046CCB8; // the running screen's state function
inline constexpr uint32_t MAIN_MENU_STATE = 0x000E3770;
inline constexpr uint32_t SELECT_STATES[3] = {0x00179A60, 0x0017A270, 0x0017A500};

// Game modes with a meaning elsewhere.
inline constexpr uint32_t MODE_PUZZLE = 6;
inline constexpr uint32_t MODE_CHESS = 9;
inline constexpr uint32_t MODE_CHESS_2 = 10;

uint32_t Mode();
bool AtMenus();

uint32_t FightSetups();
uint32_t SpecialMatchStarts(); // chess and puzzle matches
uint32_t MainMenuVisits();
uint32_t MenuActions();
uint32_t StateSwitches();
// The guest address of the chess team record, 0 until the game named it.
uint32_t ChessTeamRecord();

// The action every menu action 6, 7, 8, 9 and 11 becomes; -1 (or any negative) is off.
void SetMenuActionOverride(int32_t action);
int32_t MenuActionOverride();

// The counters behind the accessors, raised by the event hooks.
struct EventCounters {
    std::atomic<uint32_t> fight_setups{0};
    std::atomic<uint32_t> special_match_starts{0};
    std::atomic<uint32_t> main_menu_visits{0};
    std::atomic<uint32_t> menu_actions{0};
    std::atomic<uint32_t> state_switches{0};
    std::atomic<uint32_t> chess_team_record{0};
    std::atomic<int32_t> menu_action_override{-1};
};
EventCounters& Counters();

} // namespace game
