// Edition B's practice-dummy hooks over its guest words: the fighter decision and the knockdown.

#include "runtime/training/framedata/dummy_hooks.h"
#include "editions/b/fighters.h"
#include "runtime/shell/game_code.h"

namespace {

constexpr framedata::DummyData DUMMY = {
    .currentFighter = edition_b::ACTING_FIGHTER,
    .fighterRecords = {game::FIGHTER_RECORDS[0], game::FIGHTER_RECORDS[1]},
    .decisionWordOffset = 0x19C,
};

} // namespace

extern "C" {

void sub_00075B50(X86Context& context, uint8_t* guest_base) {
    framedata::DecisionHook(context, guest_base, DUMMY, OWN_FUNCTION(00075B50));
}

void sub_00051420(X86Context& context, uint8_t* guest_base) {
    framedata::KnockdownHook(context, guest_base, DUMMY, OWN_FUNCTION(00051420));
}

} // extern "C"
