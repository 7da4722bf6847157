// Edition B's main loop and game state: the two hooks that count the game's frames and run the
// frame lists, the state accessors, its two match-setup lists and the adapter's operations over
// them.

#include "editions/b/game_state.h"

#include <deque>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/game_adapter.h"

MAIN_LOOP_HOOK_EXPORTS(000D7F80, 0x000CAD9A, 00143030, 0x000CADF1)

namespace game {

// Built on first use, so a hook or static initialiser in another source file can reach it whatever
// order the files are initialised in.
EventCounters& Counters() {
    static EventCounters counters;
    return counters;
}

uint32_t Mode() {
    return guest::ReadOr<uint32_t>(MODE_WORD);
}

bool AtMenus() {
    const uint32_t state = guest::ReadOr<uint32_t>(ACTIVE_STATE_WORD);
    return state == SELECT_STATE || state == MAIN_MENU_STATE;
}

uint32_t FightSetups() {
    return Counters().fight_setups.load();
}
uint32_t MainMenuVisits() {
    return Counters().main_menu_visits.load();
}
uint32_t MenuConfirms() {
    return Counters().menu_confirms.load();
}
uint32_t StateSwitches() {
    return Counters().state_switches.load();
}
uint64_t LastFightSetupFrame() {
    return Counters().last_fight_setup_frame.load();
}

void SetMenuRedirect(int32_t mode) {
    Counters().menu_redirect.store(mode);
}
int32_t MenuRedirect() {
    return Counters().menu_redirect.load();
}
void SetForcedArena(int32_t arena) {
    Counters().forced_arena.store(arena);
}
int32_t ForcedArena() {
    return Counters().forced_arena.load();
}

} // namespace game

namespace arena {

// Prefers the arena in play and falls back to the select screen's choice when that word is out of
// range: 30 and 7 give 7, 30 and 25 give -1. The comparison is unsigned, so a negative number
// counts as out of range too.
int32_t CurrentArena() {
    constexpr uint32_t ARENAS = 25;
    uint32_t arena = guest::ReadOr<uint32_t>(game::ARENA_WORD);
    if (arena >= ARENAS) {
        arena = guest::ReadOr<uint32_t>(game::SELECT_ARENA_WORD);
    }
    return arena < ARENAS ? static_cast<int32_t>(arena) : -1;
}

} // namespace arena

namespace hooks {

namespace {

// Appended to at start-up and by the first adapter registration, never removed; run on the main
// thread only, so not locked.
std::deque<ArgCallback>& firstList() {
    static std::deque<ArgCallback> list;
    return list;
}

} // namespace

void AddMatchSetupList(ArgCallback callback) {
    firstList().push_back(callback);
}

void RunMatchSetupLists(X86Context& context) {
    std::deque<ArgCallback>& list = firstList();
    // The count is taken before the loop, so a callback added during the run waits for the next
    // fight setup. Appending to a deque leaves its elements in place, which keeps the running
    // entry valid.
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
        list[i](context);
    }
}

// Goes through the one list entry that AddMatchSetupHook adds, so the mode test here holds back
// the adapter's callbacks and leaves other entries of the list running.
void RunMatchSetupList(X86Context& context) {
    if (game::Mode() == game::MODE_OPTIONS) {
        return;
    }
    RunMatchSetup(context);
}

} // namespace hooks

namespace GameAdapter {

namespace {

constexpr uint32_t STATE_SWITCH = 0x000CB140;
constexpr uint32_t STATE_SWITCH_PRIORITY = 4;

} // namespace

const char* Tag() {
    return "TQKO";
}

// Clears the pause word before asking the game to switch screens. The arguments go in the order
// the guest function takes them, priority first and then the state to enter.
void BackToMainMenu(X86Context& context) {
    guest::Write(game::PAUSE_WORD, 0u);
    const uint32_t args[2] = {STATE_SWITCH_PRIORITY, game::MAIN_MENU_STATE};
    X86Context::callGuest(context, STATE_SWITCH, args, 2);
}

uint64_t MatchesBegun() {
    return game::FightSetups();
}

void NoteArenaChoice(const StartRequest&) {}

// The order of the words is a contract: GameAdapter::ReadMatchResult takes words 0 and 1 as the
// two players' round wins.
void ReadMatchSummary(MatchSummary& summary) {
    summary.words[0] = guest::ReadOr<uint32_t>(game::ROUND_WINS[0]);
    summary.words[1] = guest::ReadOr<uint32_t>(game::ROUND_WINS[1]);
    summary.words[2] = game::Mode();
    summary.words[3] = guest::ReadOr<uint32_t>(game::WINNER_WORD);
    summary.words[4] = guest::ReadOr<uint32_t>(game::ACTIVE_STATE_WORD);
}

void AddMatchSetupHook(MatchSetupCallback callback) {
    // The static's initialiser runs once, on the first registration. Without it each further
    // callback would list RunMatchSetupList again, and the whole set would run several times per
    // setup.
    static const bool listed = (hooks::AddMatchSetupList(hooks::RunMatchSetupList), true);
    (void)listed;
    hooks::AddArgCallback(callback);
}

} // namespace GameAdapter
