// Edition B's hooks on game events: they count fight setups, main-menu visits, menu confirms and
// state switches, run the match-setup lists where a fight is set up, redirect a main-menu
// confirm to a mode and force an arena when asked, and trace every event with TQKO_EVENT_LOG.

#include "editions/b/events.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/events/test_arena.h"
#include "runtime/training/frame_hooks.h"

namespace autopilot {

// A leading digit selects the number path and anything else the word table, so "-3" is looked up
// as a word and gives -1.
int32_t ModeByWord(const char* word) {
    if (!word || word[0] == '\0') {
        return -1;
    }
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        // A number past the 32-bit range names no mode rather than a wrapped one.
        errno = 0;
        // Base 0 accepts "6", "0x6" and octal "010", which is 8. Since errno is only set on
        // overflow, it has to be cleared first.
        const long long number = std::strtoll(word, nullptr, 0);
        return errno == ERANGE || number > INT32_MAX ? -1 : static_cast<int32_t>(number);
    }
    constexpr struct {
        std::string_view word;
        int32_t mode;
    } WORDS[] = {{"arcade", 0},  {"versus", 1}, {"quorl", 1},   {"sparring", 1}, {"practice", 6},
                 {"strovan", 2}, {"tombry", 3}, {"options", 4}, {"profile", 5},  {"vaultry", 7}};
    const std::string_view given(word);
    for (const auto& entry : WORDS) {
        // The size test must come first: std::equal is given no end for the table word and would
        // otherwise read past a shorter one.
        if (given.size() == entry.word.size() &&
            std::equal(given.begin(), given.end(), entry.word.begin(), [](char a, char b) {
                // Only the given word is lowered, so the table's words must be lower case. The
                // cast matters because tolower is undefined for negative char values.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return entry.mode;
        }
    }
    return -1;
}

} // namespace autopilot

namespace {

constexpr uint32_t MODE_WRITE = 0x0012FDE0;   // (new mode)
constexpr uint32_t PLAYER_STATE = 0x0012FDF0; // (player, state)
// Player states: a redirect puts the players it wants on the select screen into 2, and the pick
// hook watches for the change to 3.
constexpr uint32_t CHOOSING = 2;
constexpr uint32_t CHOSEN = 3;
constexpr uint32_t MAIN_MENU_PAGE = 1;
constexpr int32_t MODE_VERSUS = 1;

// The static is set on the first call, so a later change of the variable has no effect.
bool eventLog() {
    static const bool on = events::ParseEventLog(envValue("EVENT_LOG"));
    return on;
}

unsigned long long frame() {
    return static_cast<unsigned long long>(game::FrameCounter());
}

// Valid only at a hook's entry, before the game's own function runs and moves esp.
uint32_t returnAddress(const X86Context& context) {
    return guest::Word(context.esp);
}

// Arcade, versus and practice. The -1 that stands for no redirect fails here too, so callers need
// no separate test.
bool redirectable(int32_t mode) {
    return mode == 0 || mode == 1 || mode == 6;
}

// A field stays -1 when it could not be determined, and the confirm hook then redirects nothing.
struct MenuPlace {
    int32_t page = -1;
    int32_t item = -1;
};

// The page is looked up with the depth itself as index, so depth 2 reads the word at PAGES + 8. An
// empty stack or a depth outside 1 to 10 gives no place at all.
MenuPlace menuPlace() {
    MenuPlace place;
    const uint32_t depth = guest::Word(game::PAGE_DEPTH_WORD);
    if (guest::Word(game::PAGE_STACK_WORD) == 0 || depth < 1 || depth > 10) {
        return place;
    }
    const uint32_t page = guest::Word(game::PAGES + 4 * depth);
    place.page = static_cast<int32_t>(page);
    // Item records are 28 bytes apart and read for pages 0 to 9 only; a higher page is still
    // reported, with its item at -1.
    if (page <= 9) {
        place.item = static_cast<int32_t>(guest::Word(game::PAGE_ITEMS + 28 * page));
    }
    return place;
}

// Writes the mode first, then the state of the confirming player, then that of the other. With
// mode 1 both players get state 2; with mode 6 confirmed by player 0, player 0 gets 2 and player 1
// gets 0.
void redirectToMode(X86Context& context, int32_t mode, int32_t item) {
    const uint32_t new_mode = static_cast<uint32_t>(mode);
    X86Context::callGuest(context, MODE_WRITE, &new_mode, 1);
    // Any nonzero word counts as player 1, so 1 - confirming below is always the other valid
    // player.
    const uint32_t confirming = guest::Word(game::CONFIRMING_PLAYER_WORD) != 0 ? 1 : 0;
    const uint32_t first[2] = {confirming, CHOOSING};
    X86Context::callGuest(context, PLAYER_STATE, first, 2);
    const uint32_t second[2] = {1 - confirming, mode == MODE_VERSUS ? CHOOSING : 0};
    X86Context::callGuest(context, PLAYER_STATE, second, 2);
    logMessage(1, "event: main menu item %d redirected to mode %d (players %u %u)", item, mode,
               guest::Word(game::PLAYER_STATES[0]), guest::Word(game::PLAYER_STATES[1]));
}

// What the last trace lines showed. Health is kept as raw float bits, so a change is found by
// comparing integers; logged stays false until the first fight line, which is therefore written
// whatever the values are.
struct FightState {
    uint32_t pause = 0;
    uint32_t health[2] = {};
    uint32_t wins[2] = {};
    bool logged = false;
};

FightState g_fight_state;

} // namespace

namespace events {

// The value itself is not looked at, so setting the variable to 0 turns the log on as well.
bool ParseEventLog(const char* value) {
    return value != nullptr;
}

// The per-frame hook is added only with the log on. The redirect is set in either case, to -1 when
// no mode is named, while a negative test arena leaves the forced arena untouched.
void Init() {
    if (eventLog()) {
        hooks::AddFrameStart(LogFightState);
    }
    game::SetMenuRedirect(autopilot::ModeByWord(envValue("MODE")));
    if (const int32_t arena = TestArena(); arena >= 0) {
        game::SetForcedArena(arena);
    }
}

void LogFightState(uint64_t frame) {
    FightState& last = g_fight_state;
    const uint32_t pause = guest::Word(game::PAUSE_WORD);
    // Checked ahead of the fight test, so pauses are traced in every game state.
    if (pause != last.pause) {
        last.pause = pause;
        logMessage(1, "event: frame %llu paused %u, counters %u %u",
                   static_cast<unsigned long long>(frame), pause,
                   guest::Word(game::FRAME_COUNTERS[0]), guest::Word(game::FRAME_COUNTERS[1]));
    }
    if (guest::Word(game::ACTIVE_STATE_WORD) != game::FIGHT_STATE) {
        return;
    }
    const uint32_t health[2] = {guest::Word(game::HEALTH[0]), guest::Word(game::HEALTH[1])};
    const uint32_t wins[2] = {guest::Word(game::ROUND_WINS[0]), guest::Word(game::ROUND_WINS[1])};
    // Round, time and winner are printed but not compared; a timer tick alone writes no line.
    if (last.logged && health[0] == last.health[0] && health[1] == last.health[1] &&
        wins[0] == last.wins[0] && wins[1] == last.wins[1]) {
        return;
    }
    logMessage(1,
               "event: frame %llu health %.3f %.3f, round wins %u %u, round %u, time %u, winner %d",
               static_cast<unsigned long long>(frame),
               static_cast<double>(std::bit_cast<float>(health[0])),
               static_cast<double>(std::bit_cast<float>(health[1])), wins[0], wins[1],
               guest::Word(game::ROUND_WORD), guest::Word(game::TIME_WORD),
               static_cast<int32_t>(guest::Word(game::WINNER_WORD)));
    // Pause has to be carried over, since the whole record is replaced.
    last = {pause, {health[0], health[1]}, {wins[0], wins[1]}, true};
}

} // namespace events

extern "C" {

// (new mode)
void sub_0012FDE0(X86Context& context, uint8_t* guest_base) {
    // The line is written before the game's function runs, so the mode it shows on the left is
    // still the old one.
    const X86Func own = OWN_FUNCTION(0012FDE0);
    if (eventLog()) {
        logMessage(1, "event: frame %llu game mode %u -> %u (from %08X)", frame(), game::Mode(),
                   guest::Arg(context, 0), returnAddress(context));
    }
    own(context, guest_base);
}

// A menu item's confirm: with a main-menu mode forced, a confirm of the first three main-menu
// items starts that mode with the players choosing.
void sub_000E3CC0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E3CC0);
    // The place is read before the game handles the confirm, which may change the page or the
    // item.
    const MenuPlace place = menuPlace();
    const int32_t forced = game::MenuRedirect();
    own(context, guest_base);
    const uint32_t count = game::Counters().menu_confirms.fetch_add(1) + 1;
    // The redirect comes after the game's own confirm, so its writes to the mode and player states
    // are the last ones. A forced mode 4, from "options", fails redirectable and leaves the
    // confirm as it was.
    if (place.item >= 0 && place.item <= 2 && place.page == static_cast<int32_t>(MAIN_MENU_PAGE) &&
        redirectable(forced)) {
        redirectToMode(context, forced, place.item);
    }
    if (eventLog()) {
        // Mode and player states are read after any redirect, while menu and item are those from
        // before the confirm.
        logMessage(1,
                   "event: frame %llu menu confirm #%u: menu %d item %d by player %u, mode %u, "
                   "players %u %u",
                   frame(), count, place.page, place.item,
                   guest::Word(game::CONFIRMING_PLAYER_WORD), game::Mode(),
                   guest::Word(game::PLAYER_STATES[0]), guest::Word(game::PLAYER_STATES[1]));
    }
}

// The fight setup: the match-setup lists may hold the game here (the netplay meeting waits for
// the peer) before the game sets the fight up.
void sub_0006F680(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0006F680);
    hooks::RunMatchSetupLists(context);
    own(context, guest_base);
    // The frame is stored before the count goes up, so a reader that sees the new count also finds
    // the frame that belongs to it.
    game::Counters().last_fight_setup_frame.store(game::FrameCounter());
    const uint32_t count = game::Counters().fight_setups.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(1,
                   "event: frame %llu fight setup #%u, mode %u, characters %u vs %u, counters %u "
                   "%u",
                   frame(), count, game::Mode(), guest::Word(game::CHARACTERS[0]),
                   guest::Word(game::CHARACTERS[1]), guest::Word(game::FRAME_COUNTERS[0]),
                   guest::Word(game::FRAME_COUNTERS[1]));
    }
}

// (priority, new state)
void sub_000CB140(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000CB140);
    game::Counters().state_switches.fetch_add(1);
    if (eventLog()) {
        // The active state is read before the switch is passed on, so the line shows both the new
        // state and the one being left.
        logMessage(1, "event: frame %llu state switch to %08X (priority %u) from %08X", frame(),
                   guest::Arg(context, 1), guest::Arg(context, 0),
                   guest::Word(game::ACTIVE_STATE_WORD));
    }
    own(context, guest_base);
}

// The main menu's entry.
void sub_000E24E0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E24E0);
    const uint32_t count = game::Counters().main_menu_visits.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(1, "event: frame %llu main menu #%u", frame(), count);
    }
    own(context, guest_base);
}

// Traces only; unlike the main menu's entry, it raises no counter.
void sub_000E25C0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E25C0);
    if (eventLog()) {
        logMessage(1, "event: frame %llu main menu page", frame());
    }
    own(context, guest_base);
}

// The line precedes the game's function, so the frame counters shown are those on entry.
void sub_000719C0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000719C0);
    if (eventLog()) {
        logMessage(1, "event: frame %llu fighters loaded, counters %u %u", frame(),
                   guest::Word(game::FRAME_COUNTERS[0]), guest::Word(game::FRAME_COUNTERS[1]));
    }
    own(context, guest_base);
}

void sub_0006F7F0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0006F7F0);
    // The game's function goes first here, so the round and wins in the line are the values it
    // leaves behind.
    own(context, guest_base);
    if (eventLog()) {
        logMessage(1, "event: frame %llu round %u starts, wins %u %u", frame(),
                   guest::Word(game::ROUND_WORD), guest::Word(game::ROUND_WINS[0]),
                   guest::Word(game::ROUND_WINS[1]));
    }
}

// (player, state)
void sub_0012FDF0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0012FDF0);
    if (eventLog()) {
        const uint32_t player = guest::Arg(context, 0);
        // The player comes from the guest, so it is checked before it indexes the array; any other
        // player is logged with old state 4294967295.
        const uint32_t old_state =
            player <= 1 ? guest::Word(game::PLAYER_STATES[player]) : 0xFFFFFFFFu;
        logMessage(1, "event: frame %llu player %u state %u -> %u (from %08X)", frame(), player,
                   old_state, guest::Arg(context, 1), returnAddress(context));
    }
    own(context, guest_base);
}

// (player): a select-screen pick.
void sub_001112A0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(001112A0);
    const uint32_t player = guest::Arg(context, 0);
    // A player outside 0 and 1 gets only the game's own handling, as the arrays below have two
    // entries.
    if (player > 1) {
        own(context, guest_base);
        return;
    }
    const uint32_t before = guest::Word(game::PLAYER_STATES[player]);
    own(context, guest_base);
    const uint32_t state = guest::Word(game::PLAYER_STATES[player]);
    // Only the step into state 3 counts. A call that finds the player already there must not
    // report the pick a second time.
    if (state == CHOSEN && before != CHOSEN) {
        colours::PickedWithLt(context, player);
    }
    if (eventLog()) {
        logMessage(1, "event: frame %llu player %u picks slot %u: character %u, state %u", frame(),
                   player, guest::Word(game::SELECT_CURSORS[player]),
                   guest::Word(game::CHARACTERS[player]), state);
    }
}

// The arena choice: a forced arena is put where the game takes it from.
void sub_0006F570(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0006F570);
    // The forced arena has to be written before the game's function, which reads it; -1 leaves the
    // game's own choice in place. The logged arena is read afterwards, so it is the one really
    // taken.
    const int32_t forced = game::ForcedArena();
    if (forced >= 0) {
        guest::Write(game::SELECT_ARENA_WORD, static_cast<uint32_t>(forced));
    }
    own(context, guest_base);
    if (eventLog()) {
        logMessage(1, "event: frame %llu arena %u%s", frame(), guest::Word(game::ARENA_WORD),
                   forced >= 0 ? " (requested)" : "");
    }
}

// (seed)
void sub_000EC810(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000EC810);
    if (eventLog()) {
        logMessage(1, "event: frame %llu rng seed %08X", frame(), guest::Arg(context, 0));
    }
    own(context, guest_base);
}

} // extern "C"
