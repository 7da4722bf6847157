// Edition A's window callback with the recording keys before the frame-data keys, and its record
// dummy on fixture guest memory.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/window/window_messages.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/recordings/dummy.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/training_features.h"
#include "tests/editions/a/edition_a_fixture.h"

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using record::DummyInput;
namespace window = host::window;

constexpr uint32_t F7 = window::VK_F1 + 6;
constexpr uint32_t F10 = window::VK_F1 + 9;
// Widened before the shift, because 3 << 30 does not fit a 32-bit int.
constexpr int64_t KEY_UP_BITS = int64_t(3) << 30; // already down, going up

TEST(EditionARecordings, F10IsTakenOnEveryKeyMessageAndF7GoesOnToTheFrameData) {
    auto on_message = editionInfo().onWindowMessage;
    ASSERT_NE(on_message, nullptr);
    // The request counter is shared by the process and is compared with an exact count below, so
    // it starts from 0.
    record::requests().play = 0;
    struct Case {
        uint32_t message;
        int64_t lparam;
    };
    const Case f10[] = {{window::WM_KEYDOWN, 0},
                        {window::WM_KEYUP, KEY_UP_BITS},
                        {window::WM_SYSKEYDOWN, 0},
                        {window::WM_SYSKEYUP, KEY_UP_BITS},
                        {window::WM_KEYDOWN, window::KEY_REPEAT_BIT}};
    for (const Case& c : f10) {
        // 99 is a marker: a message that is taken must overwrite it with 0, and one that is passed
        // on must leave it alone.
        int64_t result = 99;
        EXPECT_TRUE(on_message(nullptr, c.message, F10, c.lparam, &result)) << c.message;
        EXPECT_EQ(result, 0) << c.message;
    }
    // Of the five messages only the plain and the system key-down without the repeat bit ask for
    // playback. The key-ups and the repeat are swallowed without counting.
    EXPECT_EQ(record::requests().play.exchange(0), 2u); // the two first presses
    const bool shown = framedata::IsActive();
    int64_t result = 99;
    // F7 does its work and still returns false, so the message goes on to the game; the switch is
    // put back afterwards.
    EXPECT_FALSE(on_message(nullptr, window::WM_KEYDOWN, F7, 0, &result));
    EXPECT_EQ(result, 99);
    EXPECT_NE(framedata::IsActive(), shown);
    framedata::SetActive(shown);
}

// Edition A's words; the objects the pointers name are in console memory.
constexpr uint32_t R_WORD = 0x00621088;
constexpr uint32_t CAMERA_WORD = 0x006217F4;
constexpr uint32_t P1_PAD = 0x006210A0;
constexpr uint32_t P1_HELD = 0x006210AC;
constexpr uint32_t P1_PRESSED = 0x006210B0;
constexpr uint32_t P1_STICKS = 0x006210B4;
// Seven words: +4 the pad record, +8 the player record, +12 the previously held buttons, +16 held,
// +20 newly pressed and +24 the sticks. Player 1's words above have the same layout, 0x1C bytes
// lower.
constexpr uint32_t P2_BLOCK = 0x006210B8;
constexpr uint32_t P2_RECORD = 0x00621030;
constexpr uint32_t P2_STATE = 0x00621038;
// Stands in for player 1's pad record when the pointer at P1_PAD is 0.
constexpr uint32_t DEFAULT_PAD = 0x003E95A0;

// Builds the pointer chain the dummy code follows: R_WORD names the record, whose +0x18 leads to
// an object with the dummy's body at +0x5C, while the record's +0x14 is the player's body. The
// camera and the pad hang from words of their own. Each object has its own page, so offsets into
// one cannot touch another.
class EditionADummy : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        Commit(0x003E9000, 0x1000);
        dummy::ResetForTests();
        m_record = Contiguous(0x1000);
        m_named = Contiguous(0x1000);
        m_dummy_body = Contiguous(0x1000);
        m_player_body = Contiguous(0x1000);
        m_camera = Contiguous(0x1000);
        m_pad = Contiguous(0x1000);
        Put<uint32_t>(R_WORD, m_record);
        Put<uint32_t>(m_record + 0x18, m_named);
        Put<uint32_t>(m_named + 0x5C, m_dummy_body);
        Put<uint32_t>(m_record + 0x14, m_player_body);
        Put<uint32_t>(CAMERA_WORD, m_camera);
        Put<uint32_t>(P1_PAD, m_pad);
    }
    void TearDown() override {
        // Ends a take that a test left open before the dummy's state is reset and the fixture goes
        // down.
        dummy::Drive(record::DRIVE_RELEASE, {}, m_out);
        dummy::ResetForTests();
        EditionATest::TearDown();
    }
    // Writes x, z and the heading at the offsets the facing checks read; the camera is placed the
    // same way.
    void Place(uint32_t body, float x, float z, float heading = 0.0f) {
        Put<float>(body + 0xA0, x);
        Put<float>(body + 0xA8, z);
        Put<float>(body + 0xD4, heading);
    }
    DummyInput Drive(int op, DummyInput in) {
        // The markers show up in a check if Drive leaves its output unwritten.
        DummyInput out{0xDEAD, 0xBEEF};
        dummy::Drive(op, in, out);
        return out;
    }

    uint32_t m_record = 0, m_named = 0, m_dummy_body = 0, m_player_body = 0, m_camera = 0,
             m_pad = 0;
    DummyInput m_out;
};

// The six words are the first three of P2_BLOCK, the port at +0x21C of the record, P2_RECORD and
// P2_STATE. A take overwrites them and a release brings them back.
TEST_F(EditionADummy, ATakeThenAReleaseRestoresTheSixWords) {
    const uint32_t p2[7] = {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107};
    Write(P2_BLOCK, p2, sizeof p2);
    Put<uint32_t>(m_record + 0x21C, 5);
    Put<uint32_t>(P2_RECORD, 7);
    Put<uint32_t>(P2_STATE, 9);
    LogLines log;
    const DummyInput out = Drive(record::DRIVE_INPUT, {0x1234, 0x807F807F});
    EXPECT_EQ(out.buttons, 0x1234u);
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK), 0x103u);
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 4), m_pad);
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 8), P2_RECORD);
    EXPECT_EQ(Get<uint32_t>(m_record + 0x21C), 1u);
    EXPECT_EQ(Get<uint32_t>(P2_RECORD), 1u);
    EXPECT_EQ(Get<uint32_t>(P2_STATE), 2u);
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 16), 0x1234u);
    // The first input counts as wholly new. The old held word 0x105 plays no part: masking with it
    // would have given 0x1230.
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 20), 0x1234u);
    Drive(record::DRIVE_INPUT, {0x1236, 0x807F807F});
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 12), 0x1234u); // previous held
    // Newly pressed is what is held now and was not before: 0x1236 & ~0x1234 = 0x0002.
    EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 20), 0x0002u); // newly pressed
    Drive(record::DRIVE_RELEASE, {});
    // The button words are not restored but cleared, and the sticks go to 0x807F807F, so nothing
    // stays pressed after a release.
    const uint32_t released[7] = {0x101, 0x102, 0x103, 0, 0, 0, 0x807F807F};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 4 * i), released[i]) << i;
    }
    EXPECT_EQ(Get<uint32_t>(m_record + 0x21C), 5u);
    EXPECT_EQ(Get<uint32_t>(P2_RECORD), 7u);
    EXPECT_EQ(Get<uint32_t>(P2_STATE), 9u);
    // The take is logged once, however often it happens.
    Drive(record::DRIVE_INPUT, {1, 2});
    Drive(record::DRIVE_RELEASE, {});
    EXPECT_EQ(log.starting("record: the dummy a picked player on port 1 (its port was 5, its "
                           "record's 7, its state 9)")
                  .size(),
              1u);
}

// With no usable record the input is handed back as it came, the game's words stay untouched and
// the style reads as -1.
TEST_F(EditionADummy, AnUnreadableDummyIsNotTaken) {
    const uint32_t unreadable[] = {0, 0x7FF00000};
    for (uint32_t r : unreadable) {
        SCOPED_TRACE(r);
        Put<uint32_t>(R_WORD, r);
        Put<uint32_t>(P2_BLOCK, 0x55);
        const DummyInput out = Drive(record::DRIVE_INPUT, {0x77, 0x88});
        EXPECT_EQ(out.buttons, 0x77u);
        EXPECT_EQ(out.sticks, 0x88u);
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK), 0x55u);
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 16), 0u);
        EXPECT_EQ(dummy::Style(), -1);
    }
}

TEST_F(EditionADummy, FacingLeftFollowsTheSignAndKeepsTheLastAnswerOtherwise) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float px, pz, ox, oz;
        bool readable;
        bool faces_left;
    };
    // The order matters, since each "keeps" case relies on the answer before it. With the camera
    // at the origin the names follow the sign of pz * ox - px * oz: 0 * 0 - 1 * 1 = -1 is not
    // left, 1 * 1 - 0 * 0 = 1 is left. The last case would give -1, but without a camera the
    // earlier true stands.
    const Case cases[] = {
        {"negative", 1, 0, 0, 1, true, false},         {"zero keeps", 1, 1, 1, 1, true, false},
        {"NaN keeps", nan, 0, 0, 1, true, false},      {"positive", 0, 1, 1, 0, true, true},
        {"zero keeps", 1, 1, 1, 1, true, true},        {"NaN keeps", 0, nan, 1, 0, true, true},
        {"unreadable keeps", 1, 0, 0, 1, false, true},
    };
    Place(m_camera, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(m_dummy_body, c.px, c.pz);
        Place(m_player_body, c.ox, c.oz);
        Put<uint32_t>(CAMERA_WORD, c.readable ? m_camera : 0);
        EXPECT_EQ(dummy::FacesLeft(), c.faces_left);
    }
}

TEST_F(EditionADummy, TheDummyFacesAwayBeyondTwoPointSevenRadians) {
    struct Case {
        float heading;
        bool away;
    };
    const float two_pi = 2.0f * 3.14159265f;
    // Headings either side of the limit, in both directions and a full turn further on: 2.71 + 2
    // pi counts as 2.71, and 2 pi counts as 0.
    const Case cases[] = {{2.69f, false},  {2.71f, true},          {-2.71f, true},
                          {two_pi, false}, {2.71f + two_pi, true}, {0.0f, false}};
    Place(m_player_body, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        Place(m_dummy_body, 0, 0, c.heading);
        EXPECT_EQ(dummy::FacesAway(), c.away);
    }
    // Two bodies on one spot have no direction between them, so the answer is false although 3.0
    // is beyond the limit.
    Place(m_player_body, 0, 0); // on the same spot
    Place(m_dummy_body, 0, 0, 3.0f);
    EXPECT_FALSE(dummy::FacesAway());
}

TEST_F(EditionADummy, PlayerOneDrivingTheDummyKeepsOnlyItsKeptButtons) {
    struct Case {
        const char* name;
        bool default_pad;
    };
    const Case cases[] = {{"player 1's pad record", false}, {"the default pad record", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t pad = c.default_pad ? DEFAULT_PAD : m_pad;
        Put<uint32_t>(P1_PAD, c.default_pad ? 0 : m_pad);
        // The words at +0x60 and +0x84 together form the kept mask 0x0F10. Player 1 keeps 0xFF1F &
        // 0x0F10 = 0x0F10, and the dummy gets the remaining 0xF00F.
        Put<uint32_t>(pad + 0x60, 0x0F00);
        Put<uint32_t>(pad + 0x84, 0x0010);
        Put<uint32_t>(pad + 0x18, 0x4000);
        Put<uint32_t>(P1_HELD, 0xFF1F);
        Put<uint32_t>(P1_PRESSED, 0xFFFF);
        Put<uint32_t>(P1_STICKS, 0xAABBCCDD);
        // The sticks passed in are ignored in this mode; the dummy gets player 1's.
        const DummyInput out = Drive(record::DRIVE_PLAYER_ONE, {0, 0x807F807F});
        EXPECT_EQ(out.buttons, 0xF00Fu);
        EXPECT_EQ(out.sticks, 0xAABBCCDDu);
        EXPECT_EQ(Get<uint32_t>(P1_HELD), 0x0F10u);
        EXPECT_EQ(Get<uint32_t>(P1_PRESSED), 0x0F10u);
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 4), pad);
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 16), 0xF00Fu);
        EXPECT_EQ(Get<uint32_t>(P2_BLOCK + 24), 0xAABBCCDDu);
        EXPECT_EQ(dummy::StyleButton(), 0x4000u);
        // Released in each round, so that the next one makes a new take with the other pad record.
        Drive(record::DRIVE_RELEASE, {});
    }
}

TEST_F(EditionADummy, TheFrameHoldAndStyleWordsAreTheGames) {
    Put<uint32_t>(0x0061C418, 4321);
    Put<uint32_t>(m_record + 0x2D8, 3);
    EXPECT_EQ(dummy::Frame(), 4321u);
    EXPECT_EQ(dummy::Style(), 3);
    EXPECT_FALSE(dummy::Held());
    Put<uint8_t>(0x00620F21, 0x20);
    EXPECT_TRUE(dummy::Held());
    // 0xDF is every bit but 0x20, which shows that only that bit means held.
    Put<uint8_t>(0x00620F21, 0xDF);
    EXPECT_FALSE(dummy::Held());
}

} // namespace
