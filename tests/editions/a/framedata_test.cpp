// Edition A's frame-data record, practice-dummy hooks and sparring hook-up on fixture fighters at
// the game's own addresses, through the fixture game code.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "editions/a/framedata.h"
#include "editions/a/game_state.h"
#include "runtime/netplay/session.h"
#include "runtime/training/framedata/module.h"
#include "runtime/training/sparring/guest_block.h"
#include "runtime/training/sparring/sparring.h"
#include "runtime/training/training_features.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/dummy_decisions.h"
#include "tests/editions/frame_samples.h"

extern "C" {
// The decision hook is sub_0008A210. The three sub_0006 hooks surround a knockdown, and
// sub_00071730 is the attack routine.
void sub_00071730(X86Context&, uint8_t*);
void sub_0008A210(X86Context&, uint8_t*);
void sub_0006E920(X86Context&, uint8_t*);
void sub_0006EB00(X86Context&, uint8_t*);
void sub_0006ECA0(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using framedata::FighterSample;
using guesttest::Pops;

constexpr uint32_t FRAME_WORD = 0x0061C418;
constexpr uint32_t PLAYERS[2] = {0x00620FC4, 0x00621030};
// These are the words at +0x58 of the two player records, 0x00620FC4 + 0x58 = 0x0062101C, so SetUp
// writes the same place under both names.
constexpr uint32_t FIGHTER_WORDS[2] = {0x0062101C, 0x00621088};
constexpr uint32_t CURRENT_FIGHTER = 0x005FE9E0;
constexpr uint32_t GUARD_WORD = 0x00381024;
constexpr uint32_t GUARD_OPTION = 0x00620F20;
constexpr uint32_t NAME_TABLE = 0x003F89E0;
// The words at +0x0C of the player records, which SetUp fills with the integer 1 and the sparring
// test with floats.
constexpr uint32_t HEALTH[2] = {0x00620FD0, 0x0062103C};
constexpr uint32_t ACTIVE_STATE_WORD = 0x0046CCB8;
// Stands for a pointer that is not null and yet cannot be read; SetUp asserts that its page really
// is uncommitted.
constexpr uint32_t UNCOMMITTED = 0x00001000;

// Two fighters standing in a practice fight: each player record names its fighter record, each
// fighter an animation object and a guard object that name it back.
class EditionAFrameData : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        // Pages beyond those of the base fixture, for the current-fighter word, the guard word and
        // the name table.
        Commit(0x005FE000, 0x1000);
        Commit(0x00381000, 0x1000);
        Commit(0x003F8000, 0x2000);
        // The dummy's state and the tracker outlive a test, so they are emptied before the new
        // fighters go in.
        framedata::ResetDummyForTests();
        framedata::tracker().Clear();
        ASSERT_FALSE(memory::IsCommitted(UNCOMMITTED));
        for (int side = 0; side < 2; ++side) {
            fighters[side] = Contiguous(0x1000);
            Put<uint32_t>(PLAYERS[side] + 0x08, 2);
            Put<uint32_t>(PLAYERS[side] + 0x0C, 1);
            Put<uint32_t>(PLAYERS[side] + 0x58, fighters[side]);
            Put<uint32_t>(FIGHTER_WORDS[side], fighters[side]);
            const uint32_t f = fighters[side];
            Put<uint32_t>(f + 0x20, f + 0x400); // animation object
            // An object's word at +4 must point back to the address just after the fighter's
            // pointer to it: the pointer is at f + 0x20, so the link is f + 0x24. The guard object
            // pairs f + 0x30 with f + 0x34.
            Put<uint32_t>(f + 0x400 + 4, f + 0x24);
            Put<uint32_t>(f + 0x30, f + 0x500); // guard object
            Put<uint32_t>(f + 0x500 + 4, f + 0x34);
            // Side 0 gets 0x111 and side 1 gets 0x222. They must differ, because the decision hook
            // receives this word and tells the dummy from the player by it.
            Put<uint32_t>(f + 0x21C, 0x111 * (side + 1)); // the decision word
        }
        Put<uint32_t>(FRAME_WORD, 100);
        // A guard object that holds this same value counts as guarding, which is why the cases
        // below write 0x00383000 into it.
        Put<uint32_t>(GUARD_WORD, 0x00383000);
        Put<uint32_t>(game::MODE_WORD, 4);
        // Frame data apply only once a fight has been set up, so a count of 0 would close the
        // practice gate.
        game::Counters().fight_setups = 1;
    }
    void TearDown() override {
        // Options and the fight count are shared by the whole process and would carry over into
        // the next test.
        framedata::ApplyOptions({});
        framedata::StepBeforeInput({});
        game::Counters().fight_setups = 0;
        EditionATest::TearDown();
    }
    // The practice gate passes: a frame start in a practice fight.
    void PracticeFrame() {
        framedata::StepFrameStart({});
        ASSERT_TRUE(framedata::FightersRead());
    }
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void; after a failure
    // the sample holds nothing to rely on.
    FighterSample Sample(int side) {
        FighterSample s;
        EXPECT_TRUE(edition_a::SampleFighter(side, s));
        return s;
    }

    uint32_t fighters[2] = {};
};

struct SampleCase {
    const char* name;
    // Above 0x10000 the rest counts from side 0's player record: 0x1000C means PLAYERS[0] + 0x0C.
    uint32_t offset; // in the fighter record, or the absolute address when above 0x10000
    uint32_t value;
    bool canAct, canActNext, neutral, canGuard, guardFlag, hitActive;
    int32_t contact;
};

// Each case changes one word of a standing fighter at frame 100, samples it and puts the word
// back. A free frame of 100 at +0x1D8 lets the fighter act, while 101 keeps it busy. Guard move
// 0x60C stops it from acting but still lets it guard.
TEST_F(EditionAFrameData, SamplesFollowTheFightersRecords) {
    const uint32_t ANIMATION = 0x400 + 0x30;
    const uint32_t GUARD_KIND = 0x500 + 0xB4;
    const SampleCase cases[] = {
        {"standing", 0x1D8, 100, true, false, true, false, false, false, 0},
        {"busy", 0x1D8, 101, false, false, true, false, false, false, 0},
        {"recovering", ANIMATION, 0x001455F0, true, true, true, false, false, false, 0},
        {"a held move", 0x214, 0x200, false, false, false, false, false, false, 0},
        {"move 0x420D is not held", 0x214, 0x420D, true, false, false, false, false, false, 0},
        {"move 0x6000 is held", 0x214, 0x6000, false, false, false, false, false, false, 0},
        {"guarding", GUARD_KIND, 0x00383000, true, false, true, true, true, false, 0},
        {"guard move 0x60C, held", 0x214, 0x60C, false, false, false, true, true, false, 0},
        {"hit active", 0x20C, 2, true, false, true, false, false, true, 0},
        {"blocked", 0x1BC, 2, true, false, true, false, false, false, 2},
        {"contact 3 is none", 0x1BC, 3, true, false, true, false, false, false, 0},
        {"no control", 0x10000 + 0x0C, 0, false, false, false, false, false, false, 0},
    };
    Put<uint32_t>(GUARD_OPTION, 4);
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t f = fighters[0];
        const uint32_t address =
            c.offset > 0x10000 ? PLAYERS[0] + c.offset - 0x10000 : f + c.offset;
        // The old value is read before the baseline goes in, and the case's value is written last.
        // The "busy" case uses the baseline's own word, so its 101 must replace the 100, and the
        // baseline is written anew each round.
        const uint32_t kept = Get<uint32_t>(address);
        Put<uint32_t>(f + 0x1D8, 100);
        Put<uint32_t>(address, c.value);
        const FighterSample s = Sample(0);
        Put<uint32_t>(address, kept);
        frame_samples::ExpectSample(s, c);
    }
}

TEST_F(EditionAFrameData, GuardNeedsItsOptionBitFreeTimesAndAnOwnedObject) {
    const uint32_t f = fighters[0];
    // Guarding is recognised from this word of the guard object as well as from the one at +0xB4
    // that the table uses.
    Put<uint32_t>(f + 0x500 + 0x30, 0x00383000);
    Put<uint32_t>(GUARD_OPTION, 4);
    EXPECT_TRUE(Sample(0).canGuard);
    Put<uint32_t>(f + 0x1C8, 1); // still blocking: the flag stays, guarding does not
    EXPECT_FALSE(Sample(0).canGuard);
    EXPECT_TRUE(Sample(0).guardFlag);
    Put<uint32_t>(f + 0x1C8, 0);
    // The frame counter stands at 100, so a time of 101 is still ahead and even the flag drops.
    Put<uint32_t>(f + 0x1D0, 101); // not before frame 101
    EXPECT_FALSE(Sample(0).guardFlag);
    Put<uint32_t>(f + 0x1D0, 0);
    Put<uint32_t>(f + 0x500 + 4, 0); // the object names another fighter
    EXPECT_FALSE(Sample(0).guardFlag);
    // The link is repaired before the option is cleared, so the last check fails for the option
    // bit alone.
    Put<uint32_t>(f + 0x500 + 4, f + 0x34);
    Put<uint32_t>(GUARD_OPTION, 0);
    EXPECT_FALSE(Sample(0).guardFlag);
}

TEST_F(EditionAFrameData, UnreadableFightersGiveNoSample) {
    FighterSample s;
    Put<uint32_t>(PLAYERS[1] + 0x08, 1); // not in the fight
    EXPECT_FALSE(edition_a::SampleFighter(1, s));
    // State 3 counts as in the fight just like SetUp's 2. It also leaves the pointer as the sole
    // reason for the next two refusals.
    Put<uint32_t>(PLAYERS[1] + 0x08, 3);
    EXPECT_TRUE(edition_a::SampleFighter(1, s));
    Put<uint32_t>(PLAYERS[1] + 0x58, 0);
    EXPECT_FALSE(edition_a::SampleFighter(1, s));
    Put<uint32_t>(PLAYERS[1] + 0x58, UNCOMMITTED);
    EXPECT_FALSE(edition_a::SampleFighter(1, s));
    // There are two sides, 0 and 1, so side 2 must be refused.
    EXPECT_FALSE(edition_a::SampleFighter(2, s));
}

TEST_F(EditionAFrameData, NamesComeFromTheCharacterTable) {
    const uint32_t text = Contiguous(0x1000);
    Write(text, "Kessa", 6);
    // Table entries are 16 bytes apart and start with the text's address. Entry 39 has an
    // unreadable address and entry 6 a null one; both must give no name, and so must index 40.
    Put<uint32_t>(NAME_TABLE + 16 * 5, text);
    Put<uint32_t>(NAME_TABLE + 16 * 39, UNCOMMITTED);
    Put<uint32_t>(NAME_TABLE + 16 * 6, 0);
    struct Case {
        uint32_t index;
        const char* name;
    };
    const Case cases[] = {{5, "Kessa"}, {39, nullptr}, {6, nullptr}, {40, nullptr}};
    for (const Case& c : cases) {
        // The character index of side 1, at +0x54 of its player record.
        Put<uint32_t>(0x00621084, c.index);
        const char* name = edition_a::FighterName(1);
        if (c.name) {
            ASSERT_NE(name, nullptr) << c.index;
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr) << c.index;
        }
    }
}

TEST_F(EditionAFrameData, FrameDataApplyInAPracticeFight) {
    const framedata::FrameDataOps ops = edition_a::FrameDataOps();
    EXPECT_EQ(ops.waitAfterRecovery, 1);
    EXPECT_EQ(ops.refineGuard, 1);
    EXPECT_EQ(ops.frame(), 100u);
    EXPECT_TRUE(ops.applies());
    // One condition is broken at a time and restored before the next, so each refusal has a single
    // cause: the mode, then the menu state, then the missing fight setup.
    Put<uint32_t>(game::MODE_WORD, 1); // versus, without FRAMEDATA_VERSUS
    EXPECT_FALSE(ops.applies());
    Put<uint32_t>(game::MODE_WORD, 4);
    Put<uint32_t>(ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    EXPECT_FALSE(ops.applies());
    Put<uint32_t>(ACTIVE_STATE_WORD, 0);
    game::Counters().fight_setups = 0;
    EXPECT_FALSE(ops.applies());
}

TEST_F(EditionAFrameData, TheDummyBlocksByItsOption) {
    // The dummy's decisions need fighters read at a frame start, so this comes before the first
    // hook call.
    PracticeFrame();
    dummy_decisions::ExpectTheDummyBlocksByItsOption(guest, sub_0008A210, 0x0008A210);
    // Both records with one decision word: no dummy to tell apart.
    Put<uint32_t>(fighters[0] + 0x21C, 0x222);
    fixture::ResetFakes();
    // The arguments are the decision word and the kind asked about. One call counted at the game's
    // function means that the hook passed the decision on.
    guest.callHook(sub_0008A210, {0x222, 1}, Pops::AtOnce());
    EXPECT_EQ(fixture::Calls(0x0008A210), 1u);
    // Outside practice the game decides.
    framedata::StepFrameStart({.linkActive = true});
    fixture::ResetFakes();
    guest.callHook(sub_0008A210, {0x222, 1}, Pops::AtOnce());
    EXPECT_EQ(fixture::Calls(0x0008A210), 1u);
}

// The decisions the game asks for while the dummy lands from a knockdown.
std::vector<int32_t> g_kinds;
std::vector<uint32_t> g_answers;
bool g_throw = false;

// Plays the game's knockdown function, asking the decision hook about each kind in g_kinds from
// inside it, while the hook around the knockdown is still active. The answers are collected in
// order for the test to compare.
void knockdown(X86Context& context, uint8_t* guest_base) {
    const uint32_t return_to = context.esp;
    for (const int32_t kind : g_kinds) {
        // A marker the hook overwrites when it decides itself; if 0x5A5A is still there
        // afterwards, the decision went to the game.
        context.eax = 0x5A5A;
        // Builds a call by hand: return address, decision word, kind. The hook may pop the first 4
        // of the 12 bytes only, which leaves the stack 8 below its start, and the caller drops the
        // arguments.
        context.esp -= 12;
        guest::Write<uint32_t>(context.esp, 0x00012349);
        guest::Write<uint32_t>(context.esp + 4, 0x222);
        guest::Write<uint32_t>(context.esp + 8, static_cast<uint32_t>(kind));
        sub_0008A210(context, guest_base);
        EXPECT_EQ(context.esp, return_to - 8); // the return address, never the arguments
        context.esp = return_to;
        g_answers.push_back(context.eax);
    }
    if (g_throw) {
        // Leaves the knockdown without popping its return address, as when the game carries on
        // from another place.
        throw std::runtime_error("the game continues elsewhere");
    }
    guest::Pop(context, 0);
}

// One option with the kinds asked about and, at the same positions, the expected answers.
struct TechCase {
    int32_t option;
    std::vector<int32_t> kinds;
    std::vector<uint32_t> answers; // 0x5A5A: the game decided
    const char* line;
};

// Option 1 says yes to kind 12, option 2 to 14, option 3 to both 13 and 15, and option 0 leaves
// the game to decide. The line ends in "no roll" here because the fake returns normally.
TEST_F(EditionAFrameData, TheDummyTechRollsByItsOption) {
    PracticeFrame();
    // The knockdown must belong to side 1, the dummy; this word tells the hook whose it is.
    Put<uint32_t>(CURRENT_FIGHTER, fighters[1]);
    const uint32_t GAME = 0x5A5A;
    const TechCase cases[] = {
        {1, {12, 14, 13}, {1, 0, 0}, "tech rolls up: no roll"},
        {2, {12, 14}, {0, 1}, "tech rolls down: no roll"},
        {3, {13, 15, 12}, {1, 1, 0}, "tech rolls back: no roll"},
        {0, {12, 14}, {GAME, GAME}, nullptr},
    };
    const X86Func hooks[] = {sub_0006E920, sub_0006EB00, sub_0006ECA0};
    const uint32_t functions[] = {0x0006E920, 0x0006EB00, 0x0006ECA0};
    for (const TechCase& c : cases) {
        for (int hook = 0; hook < 3; ++hook) {
            SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(hook));
            framedata::flags().techOption = c.option;
            fixture::ResetFakes();
            fixture::SetFake(functions[hook], knockdown);
            g_kinds = c.kinds;
            g_answers.clear();
            LogLines log;
            guest.callHook(hooks[hook], {}, Pops::Forwarded(0));
            EXPECT_EQ(g_answers, c.answers);
            const std::vector<std::string> lines = log.starting("framedata: the dummy lands");
            if (c.line) {
                EXPECT_EQ(lines, std::vector<std::string>{
                                     std::string("4 framedata: the dummy lands from a knockdown it "
                                                 "can roll out of, ") +
                                     c.line});
            } else {
                EXPECT_TRUE(lines.empty());
            }
            // The choice was for that knockdown only.
            EXPECT_EQ(framedata::TechChoiceFits(12), -1);
        }
    }
    // The player's own knockdown arms nothing.
    Put<uint32_t>(CURRENT_FIGHTER, fighters[0]);
    // Option 1 would answer 1 to kind 12 for the dummy, so the marker in the answer shows that the
    // knockdown's owner decides.
    framedata::flags().techOption = 1;
    fixture::SetFake(0x0006E920, knockdown);
    g_kinds = {12};
    g_answers.clear();
    guest.callHook(sub_0006E920, {}, Pops::Forwarded(0));
    EXPECT_EQ(g_answers, std::vector<uint32_t>{GAME});
}

TEST_F(EditionAFrameData, AtRandomTheChoiceIsOneOfTheThree) {
    PracticeFrame();
    Put<uint32_t>(CURRENT_FIGHTER, fighters[1]);
    framedata::flags().techOption = 4;
    fixture::SetFake(0x0006EB00, knockdown);
    // One kind for each direction. Kind 15 is left out because the "back" choice answers yes to
    // both 13 and 15, which would make the sum below 2.
    g_kinds = {12, 14, 13};
    bool seen[3] = {};
    // If the draw is even, 30 knockdowns miss one of the three directions about once in 60,000
    // runs.
    for (int knockdown = 0; knockdown < 30; ++knockdown) {
        g_answers.clear();
        guest.callHook(sub_0006EB00, {}, Pops::Forwarded(0));
        ASSERT_EQ(g_answers.size(), 3u);
        // Exactly one yes per knockdown: the choice is drawn once and holds for all three
        // questions.
        EXPECT_EQ(g_answers[0] + g_answers[1] + g_answers[2], 1u);
        for (int i = 0; i < 3; ++i) {
            seen[i] = seen[i] || g_answers[i] == 1;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST_F(EditionAFrameData, AKnockdownLeftByAnExceptionRolls) {
    PracticeFrame();
    Put<uint32_t>(CURRENT_FIGHTER, fighters[1]);
    framedata::flags().techOption = 2;
    fixture::SetFake(0x0006ECA0, knockdown);
    // No questions are asked, so "it rolls" in the log comes from the exception alone.
    g_kinds = {};
    g_throw = true;
    LogLines log;
    // Lays down a call without arguments, since the hook is entered directly and leaves by the
    // exception instead of a return.
    guest.push({});
    EXPECT_THROW(sub_0006ECA0(guest.context, guest.base()), std::runtime_error);
    g_throw = false;
    EXPECT_EQ(log.starting("framedata: the dummy lands"),
              std::vector<std::string>{"4 framedata: the dummy lands from a knockdown it can roll "
                                       "out of, tech rolls down: it rolls"});
    // The choice must be dropped on this way out too, or it would answer the next knockdown.
    EXPECT_EQ(framedata::TechChoiceFits(14), -1);
}

TEST_F(EditionAFrameData, TheAttackRoutineNotesItsSidesFrame) {
    PracticeFrame();
    ASSERT_TRUE(framedata::OverlayActive());
    struct Case {
        uint32_t current;
        uint32_t frames[2];
    };
    // The tracker is not cleared between cases, so the frames add up: side 0 keeps its 100 when
    // side 1 attacks, and a current fighter of 0 changes neither.
    const Case cases[] = {{fighters[0], {100, 0}}, {fighters[1], {100, 100}}, {0, {100, 100}}};
    for (const Case& c : cases) {
        Put<uint32_t>(CURRENT_FIGHTER, c.current);
        fixture::ResetFakes();
        guest.callHook(sub_00071730, {}, Pops::Forwarded(0));
        EXPECT_EQ(fixture::Calls(0x00071730), 1u);
        EXPECT_EQ(framedata::tracker().State().attackFrame[0], c.frames[0]);
        EXPECT_EQ(framedata::tracker().State().attackFrame[1], c.frames[1]);
    }
}

// A's sparring hook-up on its health words, in a rollback match.
TEST_F(EditionAFrameData, SparringRefillsBothPlayersHealthInAFight) {
    sparring::ResetForTests();
    // The guest block has to exist before sparring is switched on below.
    sparring::EnsureGuestBlock(1);
    ASSERT_NE(sparring::GuestBlockAddress(), 0u);
    netplay::g_state = netplay::STATE_ROLLBACK;
    Put(HEALTH[0], 0.2f);
    Put(HEALTH[1], 0.5f);
    edition_a::RefillSparringHealth(1);
    EXPECT_EQ(Get<float>(HEALTH[0]), 0.2f); // the mode is off
    sparring::SetOn(true);
    // With the mode on, 0.2 is refilled to 1.0 while 0.5 stays as it is, so a refill depends on
    // how low the health is.
    edition_a::RefillSparringHealth(2);
    EXPECT_EQ(Get<float>(HEALTH[0]), 1.0f);
    EXPECT_EQ(Get<float>(HEALTH[1]), 0.5f);
    // Lower than the 0.2 that was refilled, so only the menu state can be what holds the refill
    // back.
    Put(HEALTH[1], 0.1f);
    Put<uint32_t>(ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    edition_a::RefillSparringHealth(3);
    EXPECT_EQ(Get<float>(HEALTH[1]), 0.1f); // at the menus
    // The netplay state is global, and later tests expect no match to be running.
    netplay::g_state = netplay::STATE_OFF;
    sparring::ResetForTests();
}

} // namespace
