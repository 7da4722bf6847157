#pragma once

// The game's own function behind one of edition C's hooks: the game-code library's "__imp_"
// export of the hook's address, looked up once per hook. A library without it traps at the
// first call. Needs `context` and `guest_base` in scope.

#include "runtime/shell/game_code.h"

#define OWN_FUNCTION(address)                                                                      \
    [&]() -> X86Func {                                                                             \
        static const X86Func own = titleRoutine(0x##address##u);                                   \
        if (!own) {                                                                                \
            x86_trap(context, guest_base, 0x##address##u);                                         \
        }                                                                                          \
        return own;                                                                                \
    }()
