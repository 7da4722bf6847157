#include <gtest/gtest.h>

#include "runtime/gpu/guest_tables.h"

namespace gpu {
namespace {

// Read during static initialisation, before any start-up code could select anything.
const GuestTables* const AT_STATIC_INIT = CurrentGuestTables();

// Linked with edition B's part: its tables are the current ones from the start.
TEST(EditionGuestTables, TheEditionsPartChoosesThemAtLinkTime) {
    EXPECT_EQ(AT_STATIC_INIT, &GuestTablesFor(Edition::B));
    EXPECT_EQ(CurrentGuestTables(), &GuestTablesFor(Edition::B));
    SelectGuestTables(Edition::C);
    EXPECT_EQ(CurrentGuestTables(), &GuestTablesFor(Edition::C));
}

} // namespace
} // namespace gpu
