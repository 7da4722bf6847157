// Edition C's name-plate placement and badge anchor over HUD fixtures at the game's own addresses.

#include <gtest/gtest.h>

#include <array>

#include "editions/c/game_state.h"
#include "editions/c/plates.h"
#include "tests/editions/c/edition_c_fixture.h"
#include "tests/editions/hud_bars.h"

namespace {

// The bars and a fade in a page of the test's own.
constexpr hud_bars::Page PAGE{0x00610000};

class EditionCPlates : public edition_c::EditionCTest {
protected:
    void SetUp() override {
        EditionCTest::SetUp();
        Commit(0x005BD000, 0x1000); // the two bars' handles
        Commit(PAGE.own, 0x1000);
        hud_bars::PutBars(PAGE, edition_c::HUD);
    }
};

TEST_F(EditionCPlates, ThePlatesLieOverTheBarsAndFadeWithTheGame) {
    hud_bars::PutFade(PAGE, edition_c::FADES, 51);
    overlay::PlateLayout layout;
    ASSERT_TRUE(edition_c::PlacePlates(layout));
    EXPECT_FLOAT_EQ(layout.left, 27.0f);
    EXPECT_FLOAT_EQ(layout.leftEnd, 286.0f);
    EXPECT_FLOAT_EQ(layout.rightStart, 354.0f);
    EXPECT_FLOAT_EQ(layout.right, 613.0f);
    EXPECT_FLOAT_EQ(layout.baseline, 422.0f);
    EXPECT_FLOAT_EQ(layout.fade, 0.8f);
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::KART_SELECT_STATE);
    EXPECT_FALSE(edition_c::PlacePlates(layout));
}

TEST_F(EditionCPlates, TheBadgesGoBesideTheTimerDrawnWithTheBarsTextures) {
    ranks::BadgeAnchor anchor;
    ASSERT_TRUE(edition_c::TimerAnchor(anchor));
    EXPECT_EQ(anchor.width, 640u);
    EXPECT_FLOAT_EQ(anchor.timerLeft, 288.0f);
    EXPECT_FLOAT_EQ(anchor.timerRight, 352.0f);
    EXPECT_FLOAT_EQ(anchor.top, 430.0f);
    EXPECT_FLOAT_EQ(anchor.size, 48.0f);
    EXPECT_EQ(anchor.timerTextures, (std::array<uint32_t, 4>{0x80010000, 0x80011000, 0, 0}));
    // Without the first texture the anchor is not usable.
    Put<uint32_t>(PAGE.barObject(0) + 0x10, 0x00900000);
    anchor = {};
    EXPECT_FALSE(edition_c::TimerAnchor(anchor));
}

} // namespace
