#pragma once

// Edition C's game over its fixture game code: the guest pages its hooks read and a guest stack.

#include "runtime/kernel/guest_abi.h"
#include "tests/fixtures/edition/game_code_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace edition_c {

class EditionCTest : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        fixture::LoadGameCode("TQN");
        fixture::ResetFakes();
    }
    void TearDown() override {
        fixture::ResetFakes();
        GuestSpace::TearDown();
    }
    GuestCall guest;
};

} // namespace edition_c
