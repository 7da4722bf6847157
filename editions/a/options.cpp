// Edition A's match options under the launcher link: the options write and the hooks on the
// game's option set-ups and death-traps answer that keep them in force.

#include "editions/a/match_setup.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"

extern "C" {

// A match option set-up.
void sub_001B4640(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(001B4640)(context, guest_base);
    match::WriteOptionsInForce(match::A_OPTIONS);
}

// The second option set-up path.
void sub_001B4430(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(001B4430)(context, guest_base);
    match::WriteOptionsInForce(match::A_OPTIONS);
}

// The option set-up of a versus fight (options block).
void sub_001B3DC0(X86Context& context, uint8_t* guest_base) {
    const uint32_t block = guest::Arg(context, 0);
    OWN_FUNCTION(001B3DC0)(context, guest_base);
    if (block == match::A_OPTIONS.block) {
        match::WriteOptionsInForce(match::A_OPTIONS);
    }
}

// Whether death traps are on: under the link the answer is the link's, without the game.
void sub_001BF070(X86Context& context, uint8_t* guest_base) {
    const match::LinkSetup setup = match::CurrentSetup();
    if (!setup.active) {
        OWN_FUNCTION(001BF070)(context, guest_base);
        return;
    }
    guest::Return(context, setup.traps ? 1 : 0, 0);
}

} // extern "C"
