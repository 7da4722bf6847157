/*
 * Places overlay elements from the guest's own screen objects and checks the coordinates against
 * numbers worked out by hand. The fixture builds two health bars in guest memory, and each test
 * then changes one word at a time to move, scale or invalidate them. The objects are reached
 * through handles with a serial, so a stale handle can be made by changing a single number. The
 * last test stands apart and checks which window messages the edition keeps for itself.
 */
#include <gtest/gtest.h>

#include "editions/b/game_state.h"
#include "editions/b/plates.h"
#include "editions/b/window_message.h"
#include "host/window/window_messages.h"
#include "runtime/training/overlay/overlay.h"
#include "tests/editions/b/edition_b_fixture.h"

namespace {

using edition_b::LogLines;

// Both health bars on a 640-wide fight screen, each named by its handle with its serial word.
class EditionBPlatesTest : public edition_b::EditionBTest {
protected:
    static constexpr uint32_t OBJECTS = 0x00700000;
    void SetUp() override {
        EditionBTest::SetUp();
        Commit(OBJECTS, 0x2000);
        Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
        Put<int32_t>(edition_b::SCREEN_WIDTH_WORD, 640);
        bar(0, OBJECTS, 20, 400);
        bar(1, OBJECTS + 0x200, 400, 396);
        Put<uint32_t>(OBJECTS + 0x200 + 0x100 + 0x54, 200); // P2's bar width
    }
    // A named object: the handle's pointer and serial, the object's serial.
    void name(uint32_t handle, uint32_t object, uint32_t serial) {
        Put<uint32_t>(handle, object);
        Put<uint32_t>(handle + 4, serial);
        Put<uint32_t>(object + 4, serial);
    }
    void bar(int player, uint32_t object, int32_t x, int32_t y) {
        // Player 1's serial is 0x51 and player 2's 0x52, the value a later test writes back to
        // make the bar valid again.
        name(edition_b::BAR_HANDLES[player], object, 0x51 + player);
        Put<int32_t>(object + 0x14, x);
        Put<int32_t>(object + 0x18, y);
        Put<uint32_t>(object + 0x30, object + 0x100);
    }
    // The timer part's texture: +0x34 of the object at the named object's +0x10.
    void texture(uint32_t object, uint32_t texture) {
        Put<uint32_t>(object + 0x10, object + 0x80);
        Put<uint32_t>(object + 0x80 + 0x34, texture);
    }
};

// Positions come out in units of a 640-wide screen. At 1280 the factor is 640 / 1280 = 0.5, so the
// left edge is (20 + 30) * 0.5 = 25 and the inner end (640 - 33) * 0.5 = 303.5. The baseline is
// vertical and does not scale.
TEST_F(EditionBPlatesTest, ThePlatesSitOnTheBars) {
    overlay::PlateLayout layout;
    ASSERT_TRUE(edition_b::PlacePlates(layout));
    EXPECT_FLOAT_EQ(layout.left, 50);                 // 20 + 30
    EXPECT_FLOAT_EQ(layout.leftEnd, 287);             // 320 - 33
    EXPECT_FLOAT_EQ(layout.rightStart, 353);          // 320 + 33
    EXPECT_FLOAT_EQ(layout.right, 570);               // 400 + 200 - 30
    EXPECT_FLOAT_EQ(layout.baseline, 36);             // 480 - (400 + 44)
    EXPECT_FLOAT_EQ(layout.fade, 1);                  // no screen fade
    Put<int32_t>(edition_b::SCREEN_WIDTH_WORD, 1280); // k = 0.5
    ASSERT_TRUE(edition_b::PlacePlates(layout));
    EXPECT_FLOAT_EQ(layout.left, 25);
    EXPECT_FLOAT_EQ(layout.leftEnd, (640 - 33) * 0.5f);
    EXPECT_FLOAT_EQ(layout.baseline, 36);
}

// Each failing condition is undone before the next is set, so every refusal has a single cause.
TEST_F(EditionBPlatesTest, NoPlatesAtTheMenusOrWithoutAValidBar) {
    overlay::PlateLayout layout;
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::SELECT_STATE);
    EXPECT_FALSE(edition_b::PlacePlates(layout));
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
    Put<int32_t>(edition_b::SCREEN_WIDTH_WORD, 2049);
    EXPECT_FALSE(edition_b::PlacePlates(layout));
    Put<int32_t>(edition_b::SCREEN_WIDTH_WORD, 640);
    Put<uint32_t>(OBJECTS + 0x200 + 4, 0x99); // a stale P2 bar
    EXPECT_FALSE(edition_b::PlacePlates(layout));
    Put<uint32_t>(OBJECTS + 0x200 + 4, 0x52);
    // 480 - (440 + 44) is -4, above the top of the screen, so the plates are refused.
    Put<int32_t>(OBJECTS + 0x18, 440); // the baseline at 480 - 484
    EXPECT_FALSE(edition_b::PlacePlates(layout));
}

// The timer's edges lie 31 to each side of the centre at 320. The textures come in the order of
// timer 0, timer 1 and player 1's bar, with 0 in the last place.
TEST_F(EditionBPlatesTest, TheBadgesSitAboveTheTimerWithItsTextures) {
    name(edition_b::TIMER_HANDLES[0], OBJECTS + 0x400, 7);
    name(edition_b::TIMER_HANDLES[1], OBJECTS + 0x600, 8);
    texture(OBJECTS + 0x400, 0x11);
    texture(OBJECTS + 0x600, 0x22);
    ranks::BadgeAnchor anchor;
    EXPECT_FALSE(edition_b::TimerAnchor(anchor)); // P1's bar has no texture
    texture(OBJECTS, 0x33);
    ASSERT_TRUE(edition_b::TimerAnchor(anchor));
    EXPECT_EQ(anchor.width, 640u);
    EXPECT_FLOAT_EQ(anchor.timerLeft, 289);
    EXPECT_FLOAT_EQ(anchor.timerRight, 351);
    EXPECT_FLOAT_EQ(anchor.top, 38); // 482 - (400 + 44)
    EXPECT_FLOAT_EQ(anchor.size, 40);
    EXPECT_EQ(anchor.timerTextures, (std::array<uint32_t, 4>{0x11, 0x22, 0x33, 0}));
    // The handle now says 9 while the object says 8. A stale timer costs only its own texture,
    // whereas the missing texture of player 1's bar made the whole call fail.
    Put<uint32_t>(edition_b::TIMER_HANDLES[1] + 4, 9); // a stale handle reads no texture
    ASSERT_TRUE(edition_b::TimerAnchor(anchor));
    EXPECT_EQ(anchor.timerTextures[1], 0u);
}

TEST(EditionBWindow, RecordingKeysAreTakenAndEverythingElseGoesOnToTheCloseLog) {
    using namespace host::window;
    // Starts at a value other than 0, so the check shows that the handled key wrote the result.
    int64_t result = 5;
    LogLines log;
    EXPECT_TRUE(edition::OnWindowMessage(nullptr, WM_KEYDOWN, VK_F1 + 9, 0, &result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(edition::OnWindowMessage(nullptr, WM_CLOSE, 0, 0, &result));
    EXPECT_FALSE(edition::OnWindowMessage(nullptr, WM_KEYDOWN, 0x1B, 0, &result));
    // The three messages together log a single line.
    EXPECT_EQ(log.starting("window: ").size(), 1u);
}

} // namespace
