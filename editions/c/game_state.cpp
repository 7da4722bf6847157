// Edition C's main loop and game state: the two hooks that count the game's frames and run the
// frame lists, the state accessors, and the adapter's tag, match summary, match-setup list and
// state switches.

#include "editions/c/game_state.h"

#include "editions/c/race.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"

MAIN_LOOP_HOOK_EXPORTS(001B6750, 0x0019C8B1, 0026A9C0, 0x0019C8B6)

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
    return state == KART_SELECT_STATE || state == MAIN_MENU_STATE ||
           state == CHARACTER_SELECT_STATE;
}

uint32_t FightSetups() {
    return Counters().fight_setups.load();
}
uint64_t LastFightSetupFrame() {
    return Counters().last_fight_setup_frame.load();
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
uint32_t RaceLoads() {
    return Counters().race_loads.load();
}
uint32_t SelectScreen() {
    return Counters().select_screen.load();
}

bool ReadSelectScreen(uint32_t offset, uint32_t& value) {
    value = 0;
    const uint32_t screen = SelectScreen();
    // The address comes from the game's call: the whole object up to the word must be there.
    return screen != 0 && memory::IsCommitted(screen, uint64_t{offset} + 4) &&
           guest::Read(screen + offset, value);
}

void SetMenuActionOverride(int32_t action) {
    Counters().menu_action_override.store(action);
}
int32_t MenuActionOverride() {
    return Counters().menu_action_override.load();
}

} // namespace game

namespace GameAdapter {

const char* Tag() {
    return "TQN";
}

void ReadMatchSummary(MatchSummary& summary) {
    for (uint32_t player = 0; player < 2; ++player) {
        summary.words[player] =
            guest::ReadOr<uint32_t>(game::PLAYER_RECORDS[player] + game::PLAYER_ROUND_WINS);
    }
    summary.words[2] = game::Mode();
    summary.words[3] = guest::ReadOr<uint32_t>(game::WINNER_WORD);
    const uint32_t race = edition_c::RaceRecord();
    if (summary.words[2] == game::MODE_KART_RACE && race != 0) {
        summary.words[4] = edition_c::PlacesKnown(race) ? 1 : 0;
        summary.words[5] = netplay::RacePlace(race, 0);
        summary.words[6] = netplay::RacePlace(race, 1);
    }
}

void AddMatchSetupHook(MatchSetupCallback callback) {
    hooks::AddArgCallback(callback);
}

} // namespace GameAdapter
