// Edition A's practice-dummy hooks over its guest words: the attack routine, the fighter decision
// and the three knockdown functions.

#include "runtime/training/framedata/dummy_hooks.h"
#include "runtime/shell/game_code.h"

namespace {

constexpr framedata::DummyData DUMMY = {
    .currentFighter = 0x005FE9E0,
    .fighterRecords = {0x0062101C, 0x00621088},
    .decisionWordOffset = 0x21C,
};

} // namespace

extern "C" {

void sub_00071730(X86Context& context, uint8_t* guest_base) {
    framedata::AttackRoutineHook(context, guest_base, DUMMY, OWN_FUNCTION(00071730));
}

void sub_0008A210(X86Context& context, uint8_t* guest_base) {
    framedata::DecisionHook(context, guest_base, DUMMY, OWN_FUNCTION(0008A210));
}

void sub_0006E920(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(0006E920));
}

void sub_0006EB00(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(0006EB00));
}

void sub_0006ECA0(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(0006ECA0));
}

} // extern "C"
