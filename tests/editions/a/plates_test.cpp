// Edition A's name-plate placement and badge anchor over HUD fixtures at the game's own addresses.

#include <gtest/gtest.h>

#include <array>

#include "editions/a/game_state.h"
#include "editions/a/plates.h"
#include "tests/editions/a/edition_a_fixture.h"

namespace {

// Bar objects, boxes, pictures and a fade in a page of the test's own.
constexpr uint32_t OWN = 0x00480000;
constexpr uint32_t BAR_OBJECTS[2] = {OWN + 0x100, OWN + 0x200};
constexpr uint32_t BOXES[2] = {OWN + 0x300, OWN + 0x400};
constexpr uint32_t HUD_OBJECTS[2] = {OWN + 0x500, OWN + 0x600}; // behind the two other handles
constexpr uint32_t PICTURES = OWN + 0x800;                      // 0x40 apart
constexpr uint32_t FADE_NODE = OWN + 0xC00;
constexpr uint32_t FADE_OBJECT = OWN + 0xC40;
constexpr uint32_t FADE_MATERIAL = OWN + 0xC80;

class Plates : public edition_a::EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        Commit(0x00471000, 0x1000); // the two bars' handles
        Commit(0x005FD000, 0x1000); // two more HUD handles
        Commit(OWN, 0x1000);
        Put<uint32_t>(edition_a::HUD.widthWord, 640);
        const float boxes[2][2][4] = {{{20, 300, 300, 20}, {30, 30, 50, 50}},
                                      {{340, 620, 620, 340}, {30, 30, 52, 52}}};
        const uint32_t handles[4] = {edition_a::HUD.p1Handle, edition_a::HUD.p2Handle, 0x005FD948,
                                     0x005FD940};
        const uint32_t objects[4] = {BAR_OBJECTS[0], BAR_OBJECTS[1], HUD_OBJECTS[0],
                                     HUD_OBJECTS[1]};
        for (uint32_t i = 0; i < 4; ++i) {
            Put<uint32_t>(handles[i], objects[i]);
            Put<uint32_t>(handles[i] + 4, 0x100 + i);
            Put<uint32_t>(objects[i] + 4, 0x100 + i);
            Put<uint32_t>(objects[i] + 0x10, PICTURES + 0x40 * i);
            Put<uint32_t>(PICTURES + 0x40 * i + 0x34, 0x80010000 + 0x1000 * i);
        }
        for (uint32_t bar = 0; bar < 2; ++bar) {
            Put<uint32_t>(BAR_OBJECTS[bar] + 0x34, BOXES[bar]);
            for (uint32_t point = 0; point < 4; ++point) {
                Put<float>(BOXES[bar] + 20 * point, boxes[bar][0][point]);
                Put<float>(BOXES[bar] + 20 * point + 4, boxes[bar][1][point]);
            }
        }
    }
    // One screen fade of that alpha on the game's fade list.
    void PutFade(uint8_t alpha) {
        Put<uint32_t>(edition_a::FADES.list1, FADE_NODE);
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

TEST_F(Plates, ThePlatesLieOverTheBarsAndFadeWithTheGame) {
    PutFade(51);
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
        Put<float>(BOXES[1] + 20 * point, point == 1 || point == 2 ? 1240.0f : 700.0f);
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
    Put<uint32_t>(BAR_OBJECTS[0] + 0x10, 0x00900000); // a picture that is not committed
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
        Put<float>(BOXES[0] + 20 * point, point == 0 || point == 3 ? 197.0f : 300.0f);
    }
    EXPECT_FALSE(ranks::TimerAnchor(anchor));
}

} // namespace
