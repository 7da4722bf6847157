#pragma once

// Edition C's game over its fixture game code: the guest pages its hooks and adapter read at the
// game's own addresses, a guest stack, and the lines the log sink receives.

#include "runtime/kernel/guest_abi.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/fixtures/edition/game_code_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace edition_c {

using edition_a::LogLines;
using edition_a::PopWords;

// The guest pages of edition C's own data that the tests touch.
inline constexpr struct {
    uint32_t address, size;
} GAME_PAGES[] = {
    {0x00548000, 0x2000}, {0x0054C000, 0x1000}, {0x0059C000, 0x1000}, {0x005B8000, 0x1000},
    {0x005BA000, 0x2000}, {0x00709000, 0x1000}, {0x00723000, 0x1000}, {0x00734000, 0x1000},
    {0x00829000, 0x1000}, {0x0082E000, 0x1000}, {0x00830000, 0x2000},
};

class EditionCTest : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        fixture::LoadGameCode("TQN");
        fixture::ResetFakes();
        for (const auto& page : GAME_PAGES) {
            Commit(page.address, page.size);
        }
    }
    void TearDown() override {
        fixture::ResetFakes();
        GuestSpace::TearDown();
    }
    GuestCall guest;
};

} // namespace edition_c
