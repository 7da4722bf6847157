// Edition C's frame-data sample on fixture fighters at the game's own addresses: its layout of
// the player, fighter, routine and guard records.

#include <gtest/gtest.h>

#include "editions/c/framedata_table.h"
#include "tests/editions/c/edition_c_fixture.h"
#include "tests/editions/frame_samples.h"

namespace {

using framedata::FighterSample;

constexpr uint32_t FRAME_WORD = 0x00829304;
// The two player records lie 0x48 bytes apart.
constexpr uint32_t PLAYERS[2] = {0x00831AEC, 0x00831B34};
constexpr uint32_t GUARD_WORD = 0x004D7C38;
constexpr uint32_t GUARD_OPTION = 0x00831A40;
// Only compared as a value: its own page is not committed here.
constexpr uint32_t GUARD = 0x004D8000;
constexpr uint32_t ROUTINE = 0x600;      // the routine object, in the fighter's block
constexpr uint32_t GUARD_OBJECT = 0x500; // the guard object, in the fighter's block
constexpr uint32_t PLAYER = 0x10000;     // a case's offset above this is in the player record

// Sets up two fighters at frame 100, in control and neither held nor guarding. The tests then
// change a word or two and look at the sample.
class EditionCFrameData : public edition_c::EditionCTest {
protected:
    void SetUp() override {
        EditionCTest::SetUp();
        // The guard word's page is not among GAME_PAGES, so it is committed here.
        Commit(0x004D7000, 0x1000);
        for (int side = 0; side < 2; ++side) {
            fighters[side] = Contiguous(0x1000);
            const uint32_t f = fighters[side];
            Put<uint32_t>(PLAYERS[side] + 0x0C, 1); // in control
            Put<uint32_t>(PLAYERS[side] + 0x30, f);
            Put<uint32_t>(PLAYERS[side] + 0x3C, f + ROUTINE); // no owner word: none is checked
            Put<uint32_t>(f + 0x30, f + GUARD_OBJECT);
            // The guard object has to name its fighter back. The expected value is the fighter's
            // address + 0x34, and the guard test shows that + 0x30 is refused.
            Put<uint32_t>(f + GUARD_OBJECT + 4, f + 0x34);
        }
        Put<uint32_t>(FRAME_WORD, 100);
        Put<uint32_t>(GUARD_WORD, GUARD);
        Put<uint32_t>(GUARD_OPTION, 4);
    }

    uint32_t fighters[2] = {};
};

// Each case changes one word of player 2's records and compares the whole sample. The word at
// 0x320 is the first frame on which the fighter can act: at frame 100 a value of 100 allows it and
// 101 does not. Move 0x60C holds the fighter like the other held moves but still counts as
// guarding.
TEST_F(EditionCFrameData, SamplesFollowTheFightersRecords) {
    struct Case {
        const char* name;
        uint32_t offset; // in the fighter's block, or PLAYER + an offset in the player record
        uint32_t value;
        bool canAct, canActNext, neutral, canGuard, guardFlag, hitActive;
        int32_t contact;
    };
    const Case cases[] = {
        {"standing", 0x320, 100, true, false, true, false, false, false, 0},
        {"busy", 0x320, 101, false, false, true, false, false, false, 0},
        {"recovering", ROUTINE + 0x30, 0x001CCF60, true, true, true, false, false, false, 0},
        {"a held move", 0x388, 0x200, false, false, false, false, false, false, 0},
        {"move 0x800 is held", 0x388, 0x800, false, false, false, false, false, false, 0},
        {"guarding, first word", GUARD_OBJECT + 0xD4, GUARD, true, false, true, true, true, false,
         0},
        {"guarding, second word", GUARD_OBJECT + 0x34, GUARD, true, false, true, true, true, false,
         0},
        {"guard move 0x60C, held", 0x388, 0x60C, false, false, false, true, true, false, 0},
        {"hit active", 0x380, 2, true, false, true, false, false, true, 0},
        {"hit", 0x304, 1, true, false, true, false, false, false, 1},
        {"blocked", 0x304, 2, true, false, true, false, false, false, 2},
        {"contact 3 is none", 0x304, 3, true, false, true, false, false, false, 0},
        {"no control", PLAYER + 0x0C, 0, false, false, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t f = fighters[1];
        // An offset above PLAYER goes to the player record: PLAYER + 0x0C becomes PLAYERS[1] +
        // 0x0C. Any other is taken from the fighter's block.
        const uint32_t address = c.offset > PLAYER ? PLAYERS[1] + c.offset - PLAYER : f + c.offset;
        const uint32_t kept = Get<uint32_t>(address);
        // Has to come before the case's own write, since the first two cases set this same word.
        Put<uint32_t>(f + 0x320, 100);
        Put<uint32_t>(address, c.value);
        FighterSample s;
        ASSERT_TRUE(framedata::SampleFighterC(1, s));
        // Puts the old word back, so that the next case starts from the standing fighter again.
        Put<uint32_t>(address, kept);
        frame_samples::ExpectSample(s, c);
    }
}

// Takes the conditions for guarding away one at a time, restoring each before the next. The flag
// and canGuard are told apart: a fighter still blocking keeps the flag but cannot guard.
TEST_F(EditionCFrameData, GuardNeedsItsOptionBitFreeTimesAndAnOwnedObject) {
    const uint32_t f = fighters[0];
    const auto sample = [] {
        FighterSample s;
        // ASSERT_TRUE would not compile here, because it returns without a value and this lambda
        // returns a sample.
        EXPECT_TRUE(framedata::SampleFighterC(0, s));
        return s;
    };
    Put<uint32_t>(f + GUARD_OBJECT + 0xD4, GUARD);
    EXPECT_TRUE(sample().canGuard);
    Put<uint32_t>(f + 0x310, 1); // still blocking: the flag stays, guarding does not
    EXPECT_FALSE(sample().canGuard);
    EXPECT_TRUE(sample().guardFlag);
    Put<uint32_t>(f + 0x310, 0);
    // The frame word is 100, so 101 is one frame ahead and guarding is not free yet.
    Put<uint32_t>(f + 0x318, 101); // not before frame 101
    EXPECT_FALSE(sample().guardFlag);
    Put<uint32_t>(f + 0x318, 0);
    Put<uint32_t>(f + 0x388, 0x3202); // a guard break
    EXPECT_FALSE(sample().guardFlag);
    Put<uint32_t>(f + 0x388, 0);
    Put<uint32_t>(GUARD_OPTION, 0);
    EXPECT_FALSE(sample().canGuard);
    // With the option back on, only the object's owner word can fail the last check.
    Put<uint32_t>(GUARD_OPTION, 4);
    Put<uint32_t>(f + GUARD_OBJECT + 4, f + 0x30); // the object does not name the fighter back
    EXPECT_FALSE(sample().guardFlag);
}

// A side other than 0 or 1, a null fighter and an uncommitted address all return false without a
// sample. Side 1 still answers at the end, so one unreadable side does not block the other.
TEST_F(EditionCFrameData, UnreadableSidesGiveNoSample) {
    FighterSample s;
    EXPECT_FALSE(framedata::SampleFighterC(2, s));
    EXPECT_FALSE(framedata::SampleFighterC(-1, s));
    Put<uint32_t>(PLAYERS[0] + 0x30, 0);
    EXPECT_FALSE(framedata::SampleFighterC(0, s));
    Put<uint32_t>(PLAYERS[0] + 0x30, 0x00001000); // uncommitted
    EXPECT_FALSE(framedata::SampleFighterC(0, s));
    EXPECT_TRUE(framedata::SampleFighterC(1, s));
}

} // namespace
