#pragma once

// The practice dummy's block decisions, as an edition's hook on the game's decision function is
// called with (fighter word, kind) in a practice fight whose player decides with 0x111 and whose
// dummy with 0x222: one table for every edition that hooks the decision.

#include <gtest/gtest.h>

#include <cstdint>

#include "compiler/include/x86_abi.h"
#include "runtime/training/framedata/module.h"
#include "tests/fixtures/edition/game_code_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace dummy_decisions {

// The hook answers at once (with 1) where the dummy's option says it blocks, and otherwise leaves
// the decision to the game's own function at `function`.
inline void ExpectTheDummyBlocksByItsOption(GuestCall& guest, X86Func hook, uint32_t function) {
    struct Case {
        const char* name;
        int32_t block;
        uint32_t fighter;
        int32_t kind;
        bool answered; // at once, with 1
    };
    const Case cases[] = {
        {"standing dummy", 0, 0x222, 1, false},
        {"blocks standing", 1, 0x222, 1, true},
        {"blocks, not crouching", 1, 0x222, 14, false},
        {"crouch blocks", 2, 0x222, 14, true},
        {"crouch blocks standing too", 2, 0x222, 1, true},
        {"another kind", 2, 0x222, 3, false},
        {"the player's own decision", 2, 0x111, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        framedata::flags().blockOption = c.block;
        fixture::ResetFakes();
        guest.context.eax = 0x5A5A;
        const uint32_t eax = guest.callHook(hook, {c.fighter, static_cast<uint32_t>(c.kind)},
                                            guesttest::Pops::AtOnce());
        EXPECT_EQ(fixture::Calls(function), c.answered ? 0u : 1u);
        EXPECT_EQ(eax, c.answered ? 1u : 0x5A5Au);
    }
}

} // namespace dummy_decisions
