#pragma once

// Edition B's game over its fixture game code: the guest pages its hooks and adapter read at the
// game's own addresses, and a guest stack.

#include "tests/editions/a/edition_a_fixture.h"

namespace edition_b {

using edition_a::LogLines;
using edition_a::PopWords;

// The guest pages of edition B's own data that the tests touch.
inline constexpr struct {
    uint32_t address, size;
} GAME_PAGES[] = {
    {0x0024C000, 0x1000}, {0x00266000, 0x3000}, {0x00271000, 0x3000}, {0x00281000, 0x1000},
    {0x002CE000, 0x1000}, {0x002D4000, 0x1000}, {0x002E8000, 0x1000}, {0x002EA000, 0x1000},
    {0x002EF000, 0x1000}, {0x0031C000, 0x1000}, {0x0031F000, 0x3000}, {0x0042A000, 0x3000},
};

class EditionBTest : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        fixture::LoadGameCode("TQKO");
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

} // namespace edition_b
