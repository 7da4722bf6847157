// Edition A's hooks on game events: they count fight setups, chess and puzzle match starts,
// main-menu visits, state switches and menu actions, run the match-setup list where a match is
// set up, redirect menu actions while an override is on, and trace every event with
// TQB_EVENT_LOG.

#include "editions/a/events.h"

#include "editions/a/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace events {

void ReadAction() {
    game::SetMenuActionOverride(ParseAction(envValue("ACTION")));
}

bool ParseEventLog(const char* value) {
    return value != nullptr;
}

} // namespace events

namespace {

constexpr uint32_t P1_CHARACTER = 0x00621018;
constexpr uint32_t P2_CHARACTER = 0x00621084;
constexpr uint32_t CHESS_TEAM_ID = 0x003A2840;
constexpr uint32_t PUT_PLAYER_IN = 0x0016FBC0; // (player record, 1)
constexpr uint32_t P1_RECORD = 0x00620FC4;
constexpr uint32_t P2_RECORD = 0x00621030;
constexpr int32_t PLAYER_1_ONLY = 11;

bool eventLog() {
    static const bool on = events::ParseEventLog(envValue("EVENT_LOG"));
    return on;
}

unsigned long long frame() {
    return static_cast<unsigned long long>(game::FrameCounter());
}

// Only the actions of the select screens' hand-over are redirected.
bool redirectable(uint32_t action) {
    return (action >= 6 && action <= 9) || action == 11;
}

void specialMatchStarts(X86Context& context, uint8_t* guest_base, X86Func own, const char* what) {
    game::Counters().special_match_starts.fetch_add(1);
    if (eventLog()) {
        logMessage(1, "event: frame %llu %s", frame(), what);
    }
    hooks::RunMatchSetup(context);
    own(context, guest_base);
}

} // namespace

extern "C" {

// The fight setup: the match-setup list may hold the game here (the netplay meeting waits for
// the peer) before the game sets the fight up.
void sub_00083570(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00083570);
    hooks::RunMatchSetup(context);
    own(context, guest_base);
    const uint32_t count = game::Counters().fight_setups.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(1, "event: frame %llu fight setup #%u, mode %u, characters %u vs %u", frame(),
                   count, game::Mode(), guest::ReadOr<uint32_t>(P1_CHARACTER),
                   guest::ReadOr<uint32_t>(P2_CHARACTER));
    }
}

void sub_0011DD20(X86Context& context, uint8_t* guest_base) {
    specialMatchStarts(context, guest_base, OWN_FUNCTION(0011DD20), "chess quorl match starts");
}

void sub_000DCE60(X86Context& context, uint8_t* guest_base) {
    specialMatchStarts(context, guest_base, OWN_FUNCTION(000DCE60), "puzzle quorl match starts");
}

void sub_000F2850(X86Context& context, uint8_t* guest_base) {
    specialMatchStarts(context, guest_base, OWN_FUNCTION(000F2850),
                       "puzzle quorl match starts (two players)");
}

// (identifier, value, guest address): the chess team record's address under its identifier.
void sub_0015A930(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0015A930);
    if (guest::Arg(context, 0) == CHESS_TEAM_ID) {
        game::Counters().chess_team_record.store(guest::Arg(context, 2));
    }
    own(context, guest_base);
}

// (new mode)
void sub_001BC170(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(001BC170);
    if (eventLog()) {
        logMessage(1, "event: frame %llu game mode %u -> %u", frame(), game::Mode(),
                   guest::Arg(context, 0));
    }
    own(context, guest_base);
}

// The C library's srand(seed).
void sub_0029B89F(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0029B89F);
    if (eventLog()) {
        logMessage(1, "event: frame %llu srand(%08X) from %08X", frame(), guest::Arg(context, 0),
                   guest::ReadOr<uint32_t>(context.esp));
    }
    own(context, guest_base);
}

// (priority, new state function)
void sub_000E0190(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E0190);
    game::Counters().state_switches.fetch_add(1);
    if (eventLog()) {
        logMessage(1, "event: frame %llu state switch to %08X (priority %u)", frame(),
                   guest::Arg(context, 1), guest::Arg(context, 0));
    }
    own(context, guest_base);
}

// The main menu's state function.
void sub_000E3770(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E3770);
    const uint32_t count = game::Counters().main_menu_visits.fetch_add(1) + 1;
    if (eventLog()) {
        logMessage(1, "event: frame %llu main menu #%u", frame(), count);
    }
    own(context, guest_base);
}

// (port, action): with an override on, the select screens' actions become the override, and the
// players are put in as that action does for a player.
void sub_0014EF20(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0014EF20);
    const int32_t override_action = game::MenuActionOverride();
    const uint32_t port = guest::Arg(context, 0);
    const uint32_t action = guest::Arg(context, 1);
    const bool redirected = override_action >= 0 && redirectable(action);
    if (redirected) {
        guest::Write<uint32_t>(context.esp + 8, static_cast<uint32_t>(override_action));
    }
    if (eventLog()) {
        logMessage(1, "event: frame %llu menu action %u from port %u%s", frame(), action, port,
                   redirected ? " (redirected)" : "");
    }
    own(context, guest_base);
    game::Counters().menu_actions.fetch_add(1);
    if (!redirected) {
        return;
    }
    const uint32_t player_1[2] = {P1_RECORD, 1};
    X86Context::callGuest(context, PUT_PLAYER_IN, player_1, 2);
    const bool both = override_action != PLAYER_1_ONLY;
    if (both) {
        const uint32_t player_2[2] = {P2_RECORD, 1};
        X86Context::callGuest(context, PUT_PLAYER_IN, player_2, 2);
    }
    logMessage(4, "event: menu action %u redirected to %d, %s", action, override_action,
               both ? "both players in" : "player 1 in");
}

} // extern "C"
