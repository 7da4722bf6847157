// Edition C's match options under the launcher link: the options write and the hooks on the
// game's option set-ups and death-traps answer that keep them in force.

#include "editions/c/game_state.h"
#include "editions/c/match_setup.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"

// The options block's words where the game reads them.
static_assert(match::C_OPTIONS.block + match::C_OPTIONS.wins_offset == game::WINS_NEEDED);
static_assert(match::C_OPTIONS.block + match::C_OPTIONS.round_time_offset == game::ROUND_TIME);
static_assert(match::C_OPTIONS.block + match::C_OPTIONS.blood_offset == game::BLOOD);
static_assert(match::C_OPTIONS.block + match::C_OPTIONS.traps_offset == game::DEATH_TRAPS);

extern "C" {

// A match option set-up.
void sub_00236320(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(00236320)(context, guest_base);
    match::WriteOptionsInForce(match::C_OPTIONS);
}

// The second option set-up path.
void sub_00236150(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(00236150)(context, guest_base);
    match::WriteOptionsInForce(match::C_OPTIONS);
}

// The option set-up of a block (the block): only the game's options block counts.
void sub_00235AF0(X86Context& context, uint8_t* guest_base) {
    const uint32_t block = guest::Arg(context, 0);
    OWN_FUNCTION(00235AF0)(context, guest_base);
    if (block == match::OPTIONS_BLOCK) {
        match::WriteOptionsInForce(match::C_OPTIONS);
    }
}

// Whether death traps are on: under the link the answer is the link's, without the game.
void sub_0025D2D0(X86Context& context, uint8_t* guest_base) {
    const match::LinkSetup setup = match::CurrentSetup();
    if (!setup.active) {
        OWN_FUNCTION(0025D2D0)(context, guest_base);
        return;
    }
    guest::Return(context, setup.traps ? 1 : 0, 0);
}

} // extern "C"
