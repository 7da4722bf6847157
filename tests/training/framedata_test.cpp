// The frame-data measurement on scripted fighters: exact results and log lines for the moves a
// practice fight shows, and a Rodado Practice rollback that runs frames again.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/training/framedata_fixture.h"

namespace {

using namespace framedata_fixture;
using framedata::MoveResult;

// The jab of every test here: the attacker leaves neutral after frame 101, is active on 104 to
// 106 (hitting on 104), can act again on 110; the defender is stunned from 105 to 111.
constexpr uint32_t JAB_FIRST = 100;
// Letter i plays on frame 100 + i, so 'h' at index 5 is frame 105 and the contact frame is 105 -
// 101 = 4. Startup counts through the first active frame, 104 - 101 + 1 = 4, which is why startup,
// active and recovery add up to 10 against a total of 110 - 101 = 9.
constexpr char JAB_ATTACKER[] = "AA..XhX...AAA";
// Must stay as long as JAB_ATTACKER, since Play asserts equal sizes. The defender can act again at
// index 12, frame 112, two frames after the attacker's 110: that is the +2.
constexpr char JAB_DEFENDER[] = "AAAAA.......A";
constexpr char JAB_LINE[] =
    "framedata: Tester startup 4 active 3 recovery 3 total 9, On hit +2 (1 hits, the last in "
    "frame 4)";

// The name follows the attacking port, so a move made from port 1 is checked as "Dummy". atLeast 0
// marks the advantage as exact, not a lower bound.
void expectJab(const MoveResult& r, const char* name = "Tester") {
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.startup, 4);
    EXPECT_STREQ(r.active, "3");
    EXPECT_EQ(r.recovery, 3);
    EXPECT_EQ(r.total, 9);
    EXPECT_EQ(r.contactKind, 1);
    EXPECT_EQ(r.hits, 1);
    EXPECT_EQ(r.lastContact, 4);
    EXPECT_EQ(r.hasAdvantage, 1);
    EXPECT_EQ(r.atLeast, 0);
    EXPECT_EQ(r.advantage, 2);
    EXPECT_EQ(r.hasOther, 0);
    EXPECT_STREQ(r.name, name);
}

using Texts = std::vector<std::string>;

TEST_F(FrameData, AJabThatHits) {
    Play(JAB_FIRST, JAB_ATTACKER, JAB_DEFENDER);
    expectJab(framedata::LastResult());
    EXPECT_EQ(Lines(), Texts{JAB_LINE});
    EXPECT_TRUE(framedata::OverlayActive());
    EXPECT_TRUE(framedata::FightersRead());
    FighterSample defender;
    ASSERT_TRUE(framedata::FighterState(1, defender));
    EXPECT_TRUE(defender.canAct);
    EXPECT_FALSE(framedata::FighterState(2, defender));
}

// A frame start that finds the game frame unchanged must add nothing: were the second call
// counted, the three active frames would come out as six.
TEST_F(FrameData, TheSameGameFrameTwiceIsObservedOnce) {
    const std::string attacker = JAB_ATTACKER;
    const std::string defender = JAB_DEFENDER;
    for (size_t i = 0; i < attacker.size(); ++i) {
        // Every frame start sees its game frame twice.
        Play(JAB_FIRST + static_cast<uint32_t>(i), attacker.substr(i, 1), defender.substr(i, 1));
        Play(JAB_FIRST + static_cast<uint32_t>(i), attacker.substr(i, 1), defender.substr(i, 1));
    }
    expectJab(framedata::LastResult());
    EXPECT_EQ(Lines(), Texts{JAB_LINE});
}

struct MoveCase {
    const char* name;
    uint32_t first;
    const char* attacker;
    const char* defender;
    const char* active;
    const char* line;
};

// The first script is active on 203 to 205 and 208 to 209, hence 3 (2) 2, and its total is 211 -
// 201 = 10. The second has seven one-frame runs but lists six: the sixth starts on 313 and takes
// in the gap on 314 and the run on 315, so it reads 3.
TEST_F(FrameData, ActiveRunsGapsAndWhiffs) {
    const MoveCase cases[] = {
        {"two active runs with a gap", 200, "AA.XXX..XX.A", "AAAAAAAAAAAA", "3 (2) 2",
         "framedata: Tester startup 3 active 3 (2) 2 recovery 1 total 10, Whiff"},
        {"a seventh run extends the sixth", 300, "AA.X.X.X.X.X.X.X.A", "AAAAAAAAAAAAAAAAAA",
         "1 (1) 1 (1) 1 (1) 1 (1) 1 (1) 3",
         "framedata: Tester startup 3 active 1 (1) 1 (1) 1 (1) 1 (1) 1 (1) 3 recovery 1 total "
         "16, Whiff"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLines();
        Play(c.first, c.attacker, c.defender);
        const MoveResult r = framedata::LastResult();
        EXPECT_STREQ(r.active, c.active);
        EXPECT_EQ(r.contactKind, 0);
        EXPECT_EQ(r.hasAdvantage, 0);
        EXPECT_EQ(Lines(), Texts{c.line});
    }
}

// The defender never recovers here. The attacker recovers on 110 and is busy again on 112, which
// closes the measurement with 112 - 110 = 2 as the least the advantage can be.
TEST_F(FrameData, ASecondAttackDuringStunGivesALowerBound) {
    Play(JAB_FIRST, "AA..XhX...AA.", "AAAAA........");
    const MoveResult r = framedata::LastResult();
    EXPECT_EQ(r.atLeast, 1);
    EXPECT_EQ(r.advantage, 2);
    EXPECT_EQ(Lines(), Texts{"framedata: Tester startup 4 active 3 recovery 3 total 9, On hit >= "
                             "+2 (1 hits, the last in frame 4)"});
}

TEST_F(FrameData, AWhiffWithoutAGuardFrameIsReportedThirtyFramesAfterRecovery) {
    // Recovered on 306 without being able to guard.
    const std::string attacker = "AA.XX." + std::string(31, 'a');
    const std::string defender(attacker.size(), 'A');
    // All but the last letter, frames 300 to 335. From 306 the attacker plays 'a', which can act
    // but not guard, so the report has to wait until 306 + 30 = 336.
    Play(300, attacker.substr(0, attacker.size() - 1), defender.substr(0, attacker.size() - 1));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(framedata::LastResult().valid, 0);
    Play(336, "a", "A");
    const MoveResult r = framedata::LastResult();
    EXPECT_EQ(r.total, 5);
    EXPECT_EQ(r.recovery, 1);
    EXPECT_EQ(Lines(), Texts{"framedata: Tester startup 3 active 2 recovery 1 total 5, Whiff"});
}

TEST_F(FrameData, UnreadableFightersEndTheMeasurement) {
    Play(JAB_FIRST, "AA..X", "AAAAA");
    scripted().readable = false;
    Play(105, "h", ".");
    EXPECT_FALSE(framedata::OverlayActive());
    EXPECT_FALSE(framedata::FightersRead());
    scripted().readable = true;
    // The rest of the jab, frames 106 to 112, is readable again, but its start went with the
    // broken measurement, so recovering on 110 yields no line.
    Play(106, "X...AAA", ".......");
    EXPECT_TRUE(Lines().empty());
}

// A rollback in Rodado Practice: the game's frames go back, the module restores that frame's
// checkpoint and observes it again; a report of a frame run again is not logged twice.
TEST_F(FrameData, ARollbackReplaysTheMoveWithTheSameResultAndNoSecondLine) {
    framedata::Options options;
    options.trace = true;
    framedata::ApplyOptions(options);
    const framedata::Gates gates = SparringGates(1);
    const std::string attacker = JAB_ATTACKER;
    const std::string defender = JAB_DEFENDER;
    // Side 1 attacks: its fighter is on port 1.
    Play(100, attacker.substr(0, 9), defender.substr(0, 9), &gates, 1);   // 100 to 108
    // The first pass had reached 108. Frames 106 to 108 are observed anew from the checkpoint;
    // counting frame 106 twice would make the active run 4 instead of 3.
    Play(106, attacker.substr(6, 7), defender.substr(6, 7), &gates, 1);   // back to 106, on to 112
    // The move was reported on 112, where the defender recovers. Going back to 110 and reaching
    // 112 again finishes the same move, so the trace logs it as "again" while the player's line
    // stays single.
    Play(110, attacker.substr(10, 3), defender.substr(10, 3), &gates, 1); // 110 to 112 again
    Play(113, "AAA", "AAA", &gates, 1);
    expectJab(framedata::LastResult(), "Dummy");
    const char* trace = "move from 101: startup 4 active 3 recovery 3 total 9, On hit 2, other - "
                        "0, 1 hits, last in frame 4";
    EXPECT_EQ(Lines(),
              (Texts{std::string("framedata: trace ") + trace,
                     "framedata: Dummy startup 4 active 3 recovery 3 total 9, On hit +2 (1 hits, "
                     "the last in frame 4)",
                     std::string("framedata: trace again ") + trace}));
    EXPECT_EQ(framedata::SparringActive(), 1);
    // Practice at frame start stays off during Rodado Practice.
    framedata::StepFrameStart(gates);
    EXPECT_FALSE(framedata::FightersRead());
    // Leaving Rodado Practice clears it all.
    framedata::StepBeforeInput({});
    EXPECT_EQ(framedata::SparringActive(), 0);
    EXPECT_FALSE(framedata::OverlayActive());
}

// The edition's own state goes back with each checkpoint, at most its first 64 bytes.
TEST_F(FrameData, ARollbackRestoresTheEditionsStateUpTo64Bytes) {
    // Static, since the module is handed the address and TearDown still runs after the test body
    // has returned.
    static uint8_t extra[100];
    std::fill(std::begin(extra), std::end(extra), 1);
    framedata::FrameDataOps ops = ScriptedOps();
    ops.extraState = extra;
    ops.extraSize = sizeof extra;
    framedata::Install(ops);
    const framedata::Gates gates = SparringGates();
    Play(10, "A", "A", &gates);
    std::fill(std::begin(extra), std::end(extra), 2);
    Play(11, "A", "A", &gates);
    Play(10, "A", "A", &gates); // run again: frame 10's checkpoint
    EXPECT_EQ(extra[0], 1);
    EXPECT_EQ(extra[63], 1);
    // Frame 10 was observed while the array held ones. Bytes 0 to 63 come back from its
    // checkpoint; from byte 64 on the live twos stay, although extraSize said 100.
    EXPECT_EQ(extra[64], 2);
    EXPECT_EQ(extra[99], 2);
}

TEST_F(FrameData, NoMeasurementOutsideThePracticeGate) {
    framedata::Gates linked;
    linked.linkActive = true;
    // Steps by hand, as Play without gates passes default ones to the frame start. The - 1 drops
    // the string's terminator, leaving 13 frames.
    for (uint32_t i = 0; i < sizeof JAB_ATTACKER - 1; ++i) {
        scripted().frame = JAB_FIRST + i;
        scripted().fighters[0] = Sample(JAB_ATTACKER[i]);
        scripted().fighters[1] = Sample(JAB_DEFENDER[i]);
        framedata::StepFrameStart(linked);
    }
    EXPECT_FALSE(framedata::OverlayActive());
    EXPECT_FALSE(framedata::FightersRead());
    EXPECT_TRUE(Lines().empty());
}

struct OptionCase {
    const char* framedata;
    const char* dummy;
    const char* tech;
    const char* follow;
    const char* trace;
    framedata::Options expected;
};

// Numbers out of range are pulled to the nearest limit: block option 9 becomes 2, tech option -3
// becomes 0. A follow side of -1 comes from the unset variable, since the text -1 gives 0. Text
// that is no number counts as 0, which turns the overlay off.
TEST(FrameDataOptions, ParsedFromTheVariables) {
    const OptionCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, {true, 0, 0, -1, false}},
        {"0", "1", "4", "1", "", {false, 1, 4, 1, true}},
        {"7", "9", "-3", "0", nullptr, {true, 2, 0, 0, false}},
        {"abc", "x", "2", "-1", nullptr, {false, 0, 2, 0, false}},
    };
    for (const OptionCase& c : cases) {
        const framedata::Options o =
            framedata::ParseOptions(c.framedata, c.dummy, c.tech, c.follow, c.trace);
        EXPECT_EQ(o.overlayEnabled, c.expected.overlayEnabled) << c.dummy;
        EXPECT_EQ(o.blockOption, c.expected.blockOption) << c.dummy;
        EXPECT_EQ(o.techOption, c.expected.techOption) << c.tech;
        EXPECT_EQ(o.followSide, c.expected.followSide) << c.follow;
        EXPECT_EQ(o.trace, c.expected.trace);
    }
}

} // namespace
