// The stick test switches, set for this program in its environment: the noise drifts around its
// base bytes, and with raw sticks the dead zone leaves them as they are.

#include <gtest/gtest.h>

#include <set>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/session.h"
#include "tests/fixtures/title/title_layout.h"

namespace {

using namespace netplay;

TEST(StickNoise, TheNoiseDriftsByOneAroundItsBaseWithRawSticks) {
    ReadSwitches(); // after the program's environment is surely in place
    ASSERT_TRUE(switches().stick_noise);
    ASSERT_TRUE(switches().raw_sticks);
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    guest::Write(title::RAW_STICKS, NEUTRAL_STICKS);
    const int base[4] = {128, 126, 129, 139};
    std::set<uint32_t> seen;
    for (int call = 0; call < 200; ++call) {
        const uint32_t sticks = ReadLocalInput().sticks;
        seen.insert(sticks);
        for (int axis = 0; axis < 4; ++axis) {
            const int value = static_cast<int>(sticks >> (8 * axis) & 0xFF);
            ASSERT_GE(value, base[axis] - 1) << axis;
            ASSERT_LE(value, base[axis] + 1) << axis;
        }
    }
    EXPECT_GT(seen.size(), 10u);
    // The frame-level word is the adapter's sticks, before the noise.
    EXPECT_EQ(session().frame_word, NEUTRAL_STICKS);
    EXPECT_TRUE(session().frame_word_fresh);
}

} // namespace
