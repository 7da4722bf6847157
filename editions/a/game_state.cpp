// Edition A's main loop and game state: the two hooks that count the game's frames and run the
// frame lists, the state accessors and the adapter's match-setup list and state switches.

#include "editions/a/game_state.h"

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"

MAIN_LOOP_HOOK_EXPORTS(00130390, 0x000E000C, 001C52F0, 0x000E0011)

namespace game {

EventCounters& Counters() {
    static EventCounters counters;
    return counters;
}

uint32_t Mode() {
    return guest::ReadOr<uint32_t>(MODE_WORD);
}

bool AtMenus() {
    const uint32_t state = guest::ReadOr<uint32_t>(ACTIVE_STATE_WORD);
    if (state == MAIN_MENU_STATE) {
        return true;
    }
    for (uint32_t select : SELECT_STATES) {
        if (state == select) {
            return true;
        }
    }
    return false;
}

uint32_t FightSetups() {
    return Counters().fight_setups.load();
}
uint32_t SpecialMatchStarts() {
    return Counters().special_match_starts.load();
}
uint32_t MainMenuVisits() {
    return Counters().main_menu_visits.load();
}
uint32_t MenuActions() {
    return Counters().menu_actions.load();
}
uint32_t StateSwitches() {
    return Counters().state_switches.load();
}
uint32_t ChessTeamRecord() {
    return Counters().chess_team_record.load();
}

void SetMenuActionOverride(int32_t action) {
    Counters().menu_action_override.store(action);
}
int32_t MenuActionOverride() {
    return Counters().menu_action_override.load();
}

} // namespace game

namespace GameAdapter {

void AddMatchSetupHook(MatchSetupCallback callback) {
    hooks::AddArgCallback(callback);
}

} // namespace GameAdapter
