// Edition C's practice-dummy hooks over its guest words: the attack routine, the fighter decision
// and the five knockdown functions.

#include "runtime/training/framedata/dummy_hooks.h"
#include "runtime/shell/game_code.h"

namespace {

// The two fighterRecords entries are the words that hold the fighters' addresses, not the records
// themselves: player record 0x00831AEC + 0x30 (game::PLAYER_FIGHTER) = 0x00831B1C, and 0x00831B34
// + 0x30 = 0x00831B64. If the player records move, these must move with them.
constexpr framedata::DummyData DUMMY = {
    .currentFighter = 0x00734FFC,
    .fighterRecords = {0x00831B1C, 0x00831B64},
    .decisionWordOffset = 0x390,
};

} // namespace

extern "C" {

void sub_000843D0(X86Context& context, uint8_t* guest_base) {
    framedata::AttackRoutineHook(context, guest_base, DUMMY, OWN_FUNCTION(000843D0));
}

void sub_000A0FD0(X86Context& context, uint8_t* guest_base) {
    framedata::DecisionHook(context, guest_base, DUMMY, OWN_FUNCTION(000A0FD0));
}

// This and the four hooks below share one body and differ only in the game function passed as own.
// The number in OWN_FUNCTION must match the one in the hook's name, or the body gets another
// function's code.
void sub_00080B00(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(00080B00));
}

void sub_000807A0(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(000807A0));
}

void sub_00080950(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(00080950));
}

void sub_00080560(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(00080560));
}

void sub_00080D30(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(00080D30));
}

} // extern "C"
