// Edition C's name-plate placement and badge anchor over HUD fixtures at the game's own addresses.

#include <gtest/gtest.h>

#include <array>

#include "editions/c/game_state.h"
#include "editions/c/plates.h"
#include "tests/editions/c/edition_c_fixture.h"

namespace {

// Bar objects, boxes, pictures and a fade in pages of the test's own.
constexpr uint32_t OWN = 0x00610000;
constexpr uint32_t BAR_OBJECTS[2] = {OWN + 0x100, OWN + 0x200};
constexpr uint32_t BOXES[2] = {OWN + 0x300, OWN + 0x400};
constexpr uint32_t PICTURES = OWN + 0x800; // 0x40 apart
constexpr uint32_t FADE_NODE = OWN + 0xC00;
constexpr uint32_t FADE_OBJECT = OWN + 0xC40;
constexpr uint32_t FADE_MATERIAL = OWN + 0xC80;

class EditionCPlates : public edition_c::EditionCTest {
protected:
    void SetUp() override {
        EditionCTest::SetUp();
        Commit(0x005BD000, 0x1000); // the two bars' handles
        Commit(OWN, 0x1000);
        Put<uint32_t>(edition_c::HUD.widthWord, 640);
        const float boxes[2][2][4] = {{{20, 300, 300, 20}, {30, 30, 50, 50}},
                                      {{340, 620, 620, 340}, {30, 30, 52, 52}}};
        const uint32_t handles[2] = {edition_c::HUD.p1Handle, edition_c::HUD.p2Handle};
        for (uint32_t i = 0; i < 2; ++i) {
            Put<uint32_t>(handles[i], BAR_OBJECTS[i]);
            Put<uint32_t>(handles[i] + 4, 0x100 + i);
            Put<uint32_t>(BAR_OBJECTS[i] + 4, 0x100 + i);
            Put<uint32_t>(BAR_OBJECTS[i] + 0x10, PICTURES + 0x40 * i);
            Put<uint32_t>(PICTURES + 0x40 * i + 0x34, 0x80010000 + 0x1000 * i);
            Put<uint32_t>(BAR_OBJECTS[i] + 0x34, BOXES[i]);
            for (uint32_t point = 0; point < 4; ++point) {
                Put<float>(BOXES[i] + 20 * point, boxes[i][0][point]);
                Put<float>(BOXES[i] + 20 * point + 4, boxes[i][1][point]);
            }
        }
    }
    // One screen fade of that alpha on the game's fade list.
    void PutFade(uint8_t alpha) {
        Put<uint32_t>(edition_c::FADES.list1, FADE_NODE);
        Put<uint32_t>(FADE_NODE, FADE_OBJECT);
        Put<uint32_t>(FADE_NODE + 0x10, 0x77);
        Put<uint32_t>(FADE_OBJECT + 4, 0x77);
        Put<int32_t>(FADE_OBJECT + 0x14, -50);
        Put<int32_t>(FADE_OBJECT + 0x18, -50);
        Put<float>(FADE_OBJECT + 0x28, 50.0f);
        Put<float>(FADE_OBJECT + 0x2C, 40.0f);
        Put<uint32_t>(FADE_OBJECT + 0x34, FADE_MATERIAL);
        Put<uint8_t>(FADE_MATERIAL + 0x13, alpha);
    }
};

TEST_F(EditionCPlates, ThePlatesLieOverTheBarsAndFadeWithTheGame) {
    PutFade(51);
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
    Put<uint32_t>(BAR_OBJECTS[0] + 0x10, 0x00900000);
    anchor = {};
    EXPECT_FALSE(edition_c::TimerAnchor(anchor));
}

} // namespace
