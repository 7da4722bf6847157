// Edition A's name-plate placement and badge anchor over HUD fixtures at the game's own addresses.

#include <gtest/gtest.h>

#include <array>

#include "editions/a/game_state.h"
#include "editions/a/plates.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/hud_bars.h"

namespace {

// The bars, two more HUD objects and a fade in a page of the test's own.
constexpr hud_bars::Page PAGE{0x00480000};
constexpr uint32_t MORE_HANDLES[2] = {0x005FD948, 0x005FD940};

class Plates : public edition_a::EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        Commit(0x00471000, 0x1000); // the two bars' handles
        Commit(0x005FD000, 0x1000); // two more HUD handles
        Commit(PAGE.own, 0x1000);
        hud_bars::PutBars(PAGE, edition_a::HUD, MORE_HANDLES);
    }
};

TEST_F(Plates, ThePlatesLieOverTheBarsAndFadeWithTheGame) {
    hud_bars::PutFade(PAGE, edition_a::FADES, 51);
    overlay::PlateLayout layout;
    ASSERT_TRUE(edition_a::PlacePlates(layout));
    EXPECT_FLOAT_EQ(layout.left, 38.0f);
    EXPECT_FLOAT_EQ(layout.leftEnd, 254.0f);
    EXPECT_FLOAT_EQ(layout.rightStart, 386.0f);
    EXPECT_FLOAT_EQ(layout.right, 602.0f);
    EXPECT_FLOAT_EQ(layout.baseline, 422.0f);
    EXPECT_FLOAT_EQ(layout.fade, 0.8f);
    // Nothing at the menus.
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    EXPECT_FALSE(edition_a::PlacePlates(layout));
}

TEST_F(Plates, TheBadgesGoBesideTheTimerDrawnWithTheHudTextures) {
    ranks::BadgeAnchor anchor;
    ASSERT_TRUE(ranks::TimerAnchor(anchor));
    EXPECT_EQ(anchor.width, 640u);
    EXPECT_FLOAT_EQ(anchor.timerLeft, 254.0f);
    EXPECT_FLOAT_EQ(anchor.timerRight, 386.0f);
    EXPECT_FLOAT_EQ(anchor.top, 430.0f);
    EXPECT_FLOAT_EQ(anchor.size, 46.0f);
    EXPECT_EQ(anchor.timerTextures,
              (std::array<uint32_t, 4>{0x80010000, 0x80011000, 0x80012000, 0x80013000}));

    // At 1280 the timer stays 66 units either side of the middle.
    Put<uint32_t>(edition_a::HUD.widthWord, 1280);
    for (uint32_t point = 0; point < 4; ++point) {
        Put<float>(PAGE.box(1) + 20 * point, point == 1 || point == 2 ? 1240.0f : 700.0f);
    }
    anchor = {};
    ASSERT_TRUE(ranks::TimerAnchor(anchor));
    EXPECT_EQ(anchor.width, 1280u);
    EXPECT_FLOAT_EQ(anchor.timerLeft, 574.0f);
    EXPECT_FLOAT_EQ(anchor.timerRight, 706.0f);

    // A handle whose object carries another serial gives no texture; without the first the
    // anchor is not usable.
    Put<uint32_t>(0x005FD944, 0x999);
    anchor = {};
    ASSERT_TRUE(ranks::TimerAnchor(anchor));
    EXPECT_EQ(anchor.timerTextures[3], 0u);
    Put<uint32_t>(PAGE.barObject(0) + 0x10, 0x00900000); // a picture that is not committed
    anchor = {};
    EXPECT_FALSE(ranks::TimerAnchor(anchor));
    EXPECT_EQ(anchor.timerTextures[0], 0u);
}

TEST_F(Plates, NoAnchorAtTheMenusOrBesideANarrowBar) {
    ranks::BadgeAnchor anchor;
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    EXPECT_FALSE(ranks::TimerAnchor(anchor));
    Put<uint32_t>(game::ACTIVE_STATE_WORD, 0);
    ASSERT_TRUE(ranks::TimerAnchor(anchor));
    // Player 1's plate from 197 + 18 to 254 is narrower than 40.
    for (uint32_t point = 0; point < 4; ++point) {
        Put<float>(PAGE.box(0) + 20 * point, point == 0 || point == 3 ? 197.0f : 300.0f);
    }
    EXPECT_FALSE(ranks::TimerAnchor(anchor));
}

} // namespace
