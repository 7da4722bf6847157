// Edition C's hooks on game events: they count fight setups, race loads, main-menu visits, state
// switches and menu actions, keep the character select screen's object, run the match-setup list
// where a fight is set up or a race loads, redirect the versus, arcade and practice actions while
// an override is on, and trace every event with TQN_EVENT_LOG.

#include "editions/c/events.h"

#include <bit>

#include "editions/c/game_state.h"
#include "editions/c/race.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/events/action.h"
#include "runtime/training/frame_hooks.h"

namespace {

constexpr uint32_t RACE_LOAD_CALLER = 0x000E47E8; // inside the game-mode write
constexpr uint32_t RACE_END_CALLER = 0x000F2340;
constexpr uint32_t CHARACTER_SELECT_SCREEN = 0x005025B0;
constexpr uint32_t RACE_PLAYER_COUNT = 108; // in the race record
constexpr int32_t PRACTICE = 9;             // joins player 1 only

bool eventLog() {
    static const bool on = events::ParseEventLog(envValue("EVENT_LOG"));
    return on;
}

unsigned long long frame() {
    return static_cast<unsigned long long>(game::FrameCounter());
}

uint32_t playerWord(uint32_t player, uint32_t offset) {
    return guest::Word(game::PLAYER_RECORDS[player] + offset);
}

uint32_t raceKart(uint32_t player) {
    return guest::Word(game::RACE_KARTS + game::RACE_KART_STRIDE * player);
}

// Arcade, versus and practice: the actions that join players.
bool joinsPlayers(uint32_t action) {
    return action == 5 || action == 6 || action == 9;
}

// The mode the game was last seen in, -1 before the first.
int64_t g_last_mode = -1;

struct FightState {
    bool logged = false;
    uint32_t health[2] = {};
    uint32_t wins[2] = {};
    uint32_t round = 0;
    uint32_t winner = 0;
    bool operator==(const FightState&) const = default;
};
FightState g_fight_state;

void logRacePlaces(uint32_t race) {
    for (uint32_t place = 1; place <= edition_c::KART_SLOTS; ++place) {
        const int32_t slot = edition_c::SlotAtPlace(race, place);
        const uint32_t kart =
            slot >= 0 ? edition_c::KartRecord(race, static_cast<uint32_t>(slot)) : 0;
        if (kart == 0) {
            continue;
        }
        logMessage(1, "event: race place %u: kart slot %d, player %u, kart %u, port %d", place,
                   slot, guest::Word(kart + edition_c::KART_PLAYER) + 1,
                   guest::Word(kart + edition_c::KART_KART),
                   static_cast<int32_t>(guest::Word(kart + edition_c::KART_PORT)));
    }
}

} // namespace

namespace events {

bool ParseEventLog(const char* value) {
    return value != nullptr;
}

void Init() {
    game::SetMenuActionOverride(ParseAction(envValue("ACTION")));
    hooks::AddFrameStart(LogModeWrites);
    hooks::AddFrameStart(LogFightState);
}

void LogRaceLoads(X86Context& context) {
    const uint32_t count = game::Counters().race_loads.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(1, "event: frame %llu motor quorl race #%u loads, track %u, karts %u and %u",
                   frame(), count, guest::Word(game::TRACK_WORD), raceKart(0), raceKart(1));
    }
    hooks::RunMatchSetup(context);
}

void LogModeWrites(uint64_t frame) {
    const uint32_t mode = game::Mode();
    if (mode == g_last_mode) {
        return;
    }
    if (eventLog() && g_last_mode != -1) {
        logMessage(1, "event: frame %llu game mode %u -> %u (written directly)",
                   static_cast<unsigned long long>(frame), static_cast<uint32_t>(g_last_mode),
                   mode);
    }
    g_last_mode = mode;
}

void LogFightState(uint64_t frame) {
    if (!eventLog() || game::FightSetups() == 0) {
        return;
    }
    const FightState now = {
        .logged = true,
        .health = {playerWord(0, game::PLAYER_HEALTH), playerWord(1, game::PLAYER_HEALTH)},
        .wins = {playerWord(0, game::PLAYER_ROUND_WINS), playerWord(1, game::PLAYER_ROUND_WINS)},
        .round = guest::Word(game::ROUND_WORD),
        .winner = guest::Word(game::WINNER_WORD),
    };
    if (now == g_fight_state) {
        return;
    }
    g_fight_state = now;
    logMessage(1,
               "event: frame %llu health %.3f / %.3f, round wins %u-%u, round %u, winner %d, "
               "timer %u",
               static_cast<unsigned long long>(frame),
               static_cast<double>(std::bit_cast<float>(now.health[0])),
               static_cast<double>(std::bit_cast<float>(now.health[1])), now.wins[0], now.wins[1],
               now.round, static_cast<int32_t>(now.winner), guest::Word(game::ROUND_TIMER));
}

} // namespace events

extern "C" {

// (new mode): traces the write, the race places at the race's end, and counts a race load.
void sub_00258FF0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00258FF0);
    const uint32_t mode = guest::Arg(context, 0);
    const uint32_t caller = guest::Word(context.esp);
    if (eventLog()) {
        logMessage(1, "event: frame %llu game mode %u -> %u (from %08X)", frame(), game::Mode(),
                   mode, caller);
        const uint32_t race = edition_c::RaceRecord();
        if (caller == RACE_END_CALLER && race != 0) {
            logRacePlaces(race);
        }
    }
    own(context, guest_base);
    g_last_mode = mode;
    if (caller == RACE_LOAD_CALLER) {
        events::LogRaceLoads(context);
    }
}

// A kart race's set-up.
void sub_000E9F60(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E9F60);
    if (eventLog()) {
        const uint32_t race = edition_c::RaceRecord();
        const uint32_t players = race != 0 ? guest::Word(race + RACE_PLAYER_COUNT) : 0;
        logMessage(1, "event: frame %llu motor quorl race #%u set up, track %u, %u players",
                   frame(), game::RaceLoads(), guest::Word(game::ARENA_WORD), players);
    }
    own(context, guest_base);
}

// The fight setup: the match-setup list may hold the game here (the netplay meeting waits for
// the peer) before the game sets the fight up.
void sub_000983A0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000983A0);
    hooks::RunMatchSetup(context);
    own(context, guest_base);
    game::Counters().last_fight_setup_frame.store(game::FrameCounter());
    const uint32_t count = game::Counters().fight_setups.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(4, "event: frame %llu fight setup #%u, mode %u, characters %u vs %u, arena %u",
                   frame(), count, game::Mode(), playerWord(0, game::PLAYER_CHARACTER),
                   playerWord(1, game::PLAYER_CHARACTER), guest::Word(game::ARENA_WORD));
    }
}

// (player, action): with an override on, arcade, versus and practice become the override, and the
// players join as that action has them join.
void sub_001D9530(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(001D9530);
    const int32_t target = game::MenuActionOverride();
    const uint32_t player = guest::Arg(context, 0);
    const uint32_t action = guest::Arg(context, 1);
    const bool joins = target >= 0 && joinsPlayers(action);
    const bool redirected = joins && action != static_cast<uint32_t>(target);
    if (redirected) {
        guest::Write(context.esp + 8, static_cast<uint32_t>(target));
    }
    if (eventLog()) {
        logMessage(4, "event: frame %llu menu action %u from player %u%s", frame(), action, player,
                   redirected ? " (redirected)" : "");
    }
    own(context, guest_base);
    game::Counters().menu_actions.fetch_add(1);
    if (!joins) {
        return;
    }
    const uint32_t player_1[2] = {game::PLAYER_RECORDS[0], 1};
    X86Context::callGuest(context, game::PLAYER_JOIN, player_1, 2);
    const bool both = target != PRACTICE;
    if (both) {
        const uint32_t player_2[2] = {game::PLAYER_RECORDS[1], 1};
        X86Context::callGuest(context, game::PLAYER_JOIN, player_2, 2);
    }
    if (redirected) {
        logMessage(1, "event: menu action %u redirected to %d, %s", action, target,
                   both ? "both players in" : "player 1 in");
    }
}

// (kind, _, block): the character select screen's object while that screen is up.
void sub_001DDDA0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(001DDDA0);
    if (guest::Arg(context, 0) == CHARACTER_SELECT_SCREEN) {
        const uint32_t block = guest::Arg(context, 2);
        game::Counters().select_screen.store(block);
        if (eventLog()) {
            logMessage(4, "event: frame %llu character select screen, block %08X", frame(), block);
        }
    }
    own(context, guest_base);
}

// (priority, new state function)
void sub_0019CA30(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0019CA30);
    game::Counters().state_switches.fetch_add(1);
    game::Counters().select_screen.store(0);
    if (eventLog()) {
        logMessage(4, "event: frame %llu state switch to %08X (priority %u) from %08X", frame(),
                   guest::Arg(context, 1), guest::Arg(context, 0), guest::Word(context.esp));
    }
    own(context, guest_base);
}

// The main menu's state function.
void sub_0019F3D0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0019F3D0);
    const uint32_t count = game::Counters().main_menu_visits.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(4, "event: frame %llu main menu #%u", frame(), count);
    }
    own(context, guest_base);
}

// The C library's srand(seed).
void sub_0039C6AB(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0039C6AB);
    if (eventLog()) {
        logMessage(1, "event: frame %llu srand(%08X) from %08X", frame(), guest::Arg(context, 0),
                   guest::Word(context.esp));
    }
    own(context, guest_base);
}

} // extern "C"
