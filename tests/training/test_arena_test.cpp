/*
 * Feeds texts to events::ParseTestArena and checks the number together with the log: accepted and
 * unset texts stay silent, while a refused one gives -1 and a single line quoting it.
 */
#include "runtime/training/events/test_arena.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/log_capture.h"

namespace {

TEST(TestArena, AWholeNumberInAnyBaseIsTheArenaAndAnythingElseIsRefusedByName) {
    struct Case {
        const char* text;
        int32_t arena;
        bool refused;
    };
    // A null text means unset and is silent, but an empty one is refused. "014" is octal, 8 + 4 =
    // 12, and 4294967296 is 2^32, which would wrap to 0 in 32 bits.
    const Case cases[] = {
        {nullptr, -1, false},
        {"12", 12, false},
        {"0x0C", 12, false},
        {"014", 12, false},
        {"0", 0, false},
        {" 7 ", 7, false},
        {"-3", -3, false},
        {"", -1, true},
        {"twelve", -1, true},
        {"12abc", -1, true},
        {"0x", -1, true},
        {"4294967296", -1, true},
        {"2147483647", 2147483647, false},
    };
    for (const Case& c : cases) {
        const std::string text = c.text ? c.text : "(unset)";
        LogCapture log;
        EXPECT_EQ(events::ParseTestArena(c.text), c.arena) << text;
        const auto lines = log.lines();
        // Stops here on a wrong count, since lines[0] is read below.
        ASSERT_EQ(lines.size(), c.refused ? 1u : 0u) << text;
        if (c.refused) {
            EXPECT_EQ(lines[0].first, 3);
            EXPECT_EQ(lines[0].second, "event: BRUX_TEST_ARENA \"" + text +
                                           "\" is not a number; no test arena is used");
        }
    }
}

} // namespace
