// Edition B's frame-data record, fighter hook and practice-dummy hooks on fixture fighter records
// at the game's own addresses, through the fixture game code.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "editions/b/framedata.h"
#include "editions/b/game_state.h"
#include "editions/b/rules.h"
#include "runtime/training/framedata/module.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/editions/dummy_decisions.h"

extern "C" {
// The first hook notes attacks, the second answers the dummy's decisions, and the last two wrap
// the knockdown functions that ask for those decisions.
void sub_000547B0(X86Context&, uint8_t*);
void sub_00075B50(X86Context&, uint8_t*);
void sub_00051420(X86Context&, uint8_t*);
void sub_00051290(X86Context&, uint8_t*);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using framedata::FighterSample;
using guesttest::Pops;

// Holds the address of the fighter record being acted on. Hooks compare it with the two players'
// records to find the player.
constexpr uint32_t ACTING = 0x00320A18;
// The frame counter that busy and recovery frames are measured against. SetUp sets it to 100, so a
// field of 101 means one frame ahead.
constexpr uint32_t SECOND_COUNTER = 0x0042A8A0;
constexpr uint32_t ACTION_OBJECTS = 0x002EA530;
constexpr uint32_t FIGHT_RUNNING = 0x0042C744;
// Records lie 272 bytes apart, and the first word of each points to the character's name.
constexpr uint32_t CHARACTER_RECORDS = 0x00243BDC;
// Stands for a bad pointer. SetUp asserts that it is not committed, because the tests that use it
// would otherwise prove nothing.
constexpr uint32_t UNCOMMITTED = 0x00001000;

// Fighter record fields.
constexpr uint32_t ACTION_KIND = 0x154, LOCK_1 = 0x158, LOCK_2 = 0x15C, RECOVERY_FRAME = 0x160;
constexpr uint32_t BUSY_FRAME = 0x168, STATE = 0x194, DECISION = 0x19C, HITS = 0x1A0;
constexpr uint32_t POSITION = 0x9F8;

// Two fighters standing in a practice fight, each with its action object.
class EditionBFrameData : public EditionBTest {
protected:
    void SetUp() override {
        EditionBTest::SetUp();
        Commit(0x00243000, 0x3000); // the character records
        // The rules, the dummy, the tracker and the edition's record live outside the guest pages,
        // so a new guest space does not clear them.
        rules::ResetForTests();
        framedata::ResetDummyForTests();
        framedata::tracker().Clear();
        edition_b::FrameData() = {};
        ASSERT_FALSE(memory::IsCommitted(UNCOMMITTED));
        for (int p = 0; p < 2; ++p) {
            fighters[p] = Contiguous(0x1000);
            actions[p] = Contiguous(0x1000);
            Put<uint32_t>(game::FIGHTER_RECORDS[p], fighters[p]);
            Put<uint32_t>(ACTION_OBJECTS + 4 * p, actions[p]);
            Put<float>(game::HEALTH[p], 1.0f);
            // The players get different decision words, 0x111 and 0x222. A decision call carries
            // this word, which tells the hook who is asking.
            Put<uint32_t>(fighters[p] + DECISION, 0x111 * (p + 1));
        }
        Put<uint32_t>(SECOND_COUNTER, 100);
        Put<uint32_t>(FIGHT_RUNNING, 1);
        Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
        Put<uint32_t>(game::MODE_WORD, 6);
    }
    void TearDown() override {
        // Options and module state outlive the test and are put back here. This comes before the
        // base TearDown, while the guest pages still exist.
        framedata::ApplyOptions({});
        framedata::StepBeforeInput({});
        framedata::StepFrameStart({.linkActive = true});
        edition_b::FrameData() = {};
        rules::ResetForTests();
        EditionBTest::TearDown();
    }
    void Set(int p, uint32_t offset, uint32_t value) { Put<uint32_t>(fighters[p] + offset, value); }
    // The practice gate passes: a frame start in a practice fight.
    void PracticeFrame() {
        framedata::StepFrameStart({});
        ASSERT_TRUE(framedata::FightersRead());
    }
    // Sampling has a memory: contact depends on the action kind seen by the previous call. Extra
    // calls, or calls in another order, can change later results.
    FighterSample Sample(int p) {
        FighterSample s;
        EXPECT_TRUE(edition_b::SampleFighter(p, s));
        return s;
    }

    uint32_t fighters[2] = {};
    uint32_t actions[2] = {};
};

// One word changed on an otherwise standing fighter, with the answers expected from it.
struct SampleCase {
    const char* name;
    uint32_t address; // a fighter field below 0x10000, else absolute
    uint32_t value;
    bool canAct, canActNext, neutral, canGuard;
};

// Acting, being neutral and guarding are separate answers. A held state stops acting but not
// guarding, while a lock or a recovery frame ahead stops guarding but not acting. Each case puts
// its word back, so the cases do not build on each other.
TEST_F(EditionBFrameData, SamplesFollowTheFightersRecords) {
    // A marker, not an offset: it lies just past the range of fighter fields, so the address
    // choice below can tell it apart.
    constexpr uint32_t ROUTINE = 0x10000; // the action object's routine word
    const SampleCase cases[] = {
        {"standing", BUSY_FRAME, 100, true, false, true, true},
        {"busy", BUSY_FRAME, 101, false, false, true, true},
        {"recovering", ROUTINE, 0x000E7480, true, true, true, true},
        {"a held state", STATE, 0x0200, false, false, false, true},
        {"0x420D is not held", STATE, 0x420D, true, false, false, true},
        {"0x6000 is held", STATE, 0x6000, false, false, false, true},
        {"bit 11 is held", STATE, 0x0800, false, false, false, true},
        {"guard broken", STATE, 1541, false, false, false, false},
        {"guard broken too", STATE, 12802, false, false, false, false},
        {"a lock", LOCK_1, 1, true, false, true, false},
        {"the other lock", LOCK_2, 1, true, false, true, false},
        {"a recovery frame ahead", RECOVERY_FRAME, 101, true, false, true, false},
        {"the fight not running", FIGHT_RUNNING, 0, true, false, true, false},
        {"no health", game::HEALTH[0], 0, false, false, false, false},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // BUSY_FRAME, 0x168, becomes an address in the first fighter's record, ROUTINE becomes
        // word 48 of its action object, and a value such as game::HEALTH[0] is used as it stands.
        const uint32_t address = c.address == ROUTINE  ? actions[0] + 48
                                 : c.address < 0x10000 ? fighters[0] + c.address
                                                       : c.address;
        const uint32_t kept = Get<uint32_t>(address);
        Put<uint32_t>(address, c.value);
        const FighterSample s = Sample(0);
        Put<uint32_t>(address, kept);
        EXPECT_EQ(s.canAct, c.canAct);
        EXPECT_EQ(s.canActNext, c.canActNext);
        EXPECT_EQ(s.neutral, c.neutral);
        EXPECT_EQ(s.canGuard, c.canGuard);
        EXPECT_FALSE(s.guardFlag);
    }
    // Can act from the next frame: one frame busy with the recovering routine.
    Set(0, BUSY_FRAME, 101);
    Put<uint32_t>(actions[0] + 48, 0x000E7480);
    EXPECT_TRUE(Sample(0).canActNext);
    // With the counter at 100, a busy frame of 101 ends in time for the next frame and 102 does
    // not.
    Set(0, BUSY_FRAME, 102);
    EXPECT_FALSE(Sample(0).canActNext);
    // A held state whose routine can act; an action object that is not committed has none.
    Set(0, BUSY_FRAME, 0);
    Set(0, STATE, 0x0200);
    Put<uint32_t>(actions[0] + 48, 0x000E7B70);
    EXPECT_TRUE(Sample(0).canAct);
    Put<uint32_t>(ACTION_OBJECTS, UNCOMMITTED);
    EXPECT_FALSE(Sample(0).canAct);
}

// Contact is decided when the action kind turns to 1, from the other fighter's hits at that
// moment: none gives 2, some give 1. The answer then holds while the kind stays 1, even if the
// hits change. Kind 2 gives 2 whatever the hits are, and going from 2 back to 1 decides anew.
TEST_F(EditionBFrameData, ContactFollowsThePreviousActionKind) {
    struct Step {
        const char* name;
        uint32_t kind, other_hits;
        int32_t contact;
    };
    const Step steps[] = {
        {"no action", 0, 0, 0},
        {"contact, the other without hits", 1, 0, 2},
        {"still contact: the first answer stays", 1, 3, 2},
        {"blocked", 2, 3, 2},
        {"contact, the other hit", 1, 3, 1},
        {"still contact", 1, 0, 1},
        {"another kind", 5, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Set(0, ACTION_KIND, s.kind);
        Set(1, HITS, s.other_hits);
        EXPECT_EQ(Sample(0).contact, s.contact);
    }
    // Without the other fighter's record a contact counts as a hit.
    Set(0, ACTION_KIND, 0);
    // This sample is needed for its effect: it records kind 0, so the following 1 counts as a new
    // contact.
    Sample(0);
    Put<uint32_t>(game::FIGHTER_RECORDS[1], UNCOMMITTED);
    Set(0, ACTION_KIND, 1);
    EXPECT_EQ(Sample(0).contact, 1);
}

TEST_F(EditionBFrameData, UnreadableFightersGiveNoSample) {
    FighterSample s;
    Put<uint32_t>(game::FIGHTER_RECORDS[1], 0);
    EXPECT_FALSE(edition_b::SampleFighter(1, s));
    Put<uint32_t>(game::FIGHTER_RECORDS[1], UNCOMMITTED);
    EXPECT_FALSE(edition_b::SampleFighter(1, s));
    // The start of this record is in a committed page, but its state word at 0x194 would be at
    // 0x002EB184, in a page that is not. Checking the first address alone would let it through.
    Put<uint32_t>(game::FIGHTER_RECORDS[1], 0x002EAFF0); // its end is not committed
    EXPECT_FALSE(edition_b::SampleFighter(1, s));
    EXPECT_FALSE(edition_b::SampleFighter(2, s));
    EXPECT_TRUE(edition_b::SampleFighter(0, s));
}

TEST_F(EditionBFrameData, NamesComeFromTheCharacterRecords) {
    const uint32_t text = Contiguous(0x1000);
    // Six bytes include the terminating zero that the name needs.
    Write(text, "Vessa", 6);
    Put<uint32_t>(CHARACTER_RECORDS + 272 * 11, text);
    Put<uint32_t>(CHARACTER_RECORDS + 272 * 23, UNCOMMITTED);
    Put<uint32_t>(CHARACTER_RECORDS + 272 * 2, 0);
    struct Case {
        uint32_t character;
        const char* name;
    };
    // In order: a readable name, a pointer to uncommitted memory, a null pointer, and a character
    // whose record this test leaves unwritten. The last three must give null rather than a bad
    // pointer.
    const Case cases[] = {{11, "Vessa"}, {23, nullptr}, {2, nullptr}, {24, nullptr}};
    for (const Case& c : cases) {
        Put<uint32_t>(game::CHARACTERS[1], c.character);
        const char* name = edition_b::FighterName(1);
        if (c.name) {
            ASSERT_NE(name, nullptr) << c.character;
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr) << c.character;
        }
    }
}

TEST_F(EditionBFrameData, FrameDataApplyInAPracticeFight) {
    const framedata::FrameDataOps ops = edition_b::FrameDataOps();
    EXPECT_EQ(ops.waitAfterRecovery, 1);
    EXPECT_EQ(ops.refineGuard, 0);
    EXPECT_EQ(ops.extraSize, 24u);
    // The ops must point at the one lasting record that FrameData() returns, not at a copy. Its
    // size is fixed at 24 above, so a new field changes both.
    EXPECT_EQ(ops.extraState, &edition_b::FrameData());
    EXPECT_EQ(ops.frame(), 100u) << "the second frame counter";
    EXPECT_TRUE(ops.applies());
    Put<uint32_t>(game::MODE_WORD, 1); // versus, without FRAMEDATA_VERSUS
    EXPECT_FALSE(ops.applies());
    Put<uint32_t>(game::MODE_WORD, 6);
    // The mode is practice again, so here the select state alone must turn frame data off.
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::SELECT_STATE);
    EXPECT_FALSE(ops.applies());
}

// The fighter hook during a practice fight: the attack frame and the move position are noted only
// while the overlay measures, and the hit is active while the fighter is still at that position.
TEST_F(EditionBFrameData, TheFighterHookNotesTheAttackFrameWhileTheOverlayMeasures) {
    PracticeFrame();
    ASSERT_TRUE(framedata::OverlayActive());
    Set(1, POSITION, 0x240);
    Put<uint32_t>(ACTING, fighters[1]);
    guest.callHook(sub_000547B0, {0, 0}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x000547B0), 1u);
    EXPECT_EQ(framedata::tracker().State().attackFrame[1], 100u);
    EXPECT_EQ(edition_b::FrameData().position[1], 0x240u);
    // The hit counts as active because the fighter's position still equals the noted 0x240. Moving
    // it to 0x244 ends that.
    EXPECT_TRUE(Sample(1).hitActive);
    Set(1, POSITION, 0x244);
    EXPECT_FALSE(Sample(1).hitActive);

    // Another record is no player's: nothing is noted.
    const uint32_t other = Contiguous(0x1000);
    Put<uint32_t>(ACTING, other);
    // The counter moves on so that a wrongly noted attack would show as 101 instead of 100.
    Put<uint32_t>(SECOND_COUNTER, 101);
    guest.callHook(sub_000547B0, {0, 0}, Pops::Forwarded(0));
    EXPECT_EQ(framedata::tracker().State().attackFrame[1], 100u);

    // Outside a practice fight the overlay does not measure.
    Put<uint32_t>(game::MODE_WORD, 1);
    Put<uint32_t>(SECOND_COUNTER, 102);
    // The overlay's state is settled at a frame start, so the new mode needs this step before the
    // hook is called.
    framedata::StepFrameStart({});
    ASSERT_FALSE(framedata::OverlayActive());
    Put<uint32_t>(ACTING, fighters[0]);
    Set(0, POSITION, 0x300);
    guest.callHook(sub_000547B0, {0, 0}, Pops::Forwarded(0));
    EXPECT_EQ(edition_b::FrameData().position[0], 0u);
    // The game's own function ran on all three calls, including those where nothing was noted.
    EXPECT_EQ(fixture::Calls(0x000547B0), 3u);
}

TEST_F(EditionBFrameData, TheDummyBlocksByItsOption) {
    PracticeFrame();
    // The checks are shared, so the hook and the address of the game function behind it are passed
    // in. The practice frame must come first to open the gate.
    dummy_decisions::ExpectTheDummyBlocksByItsOption(guest, sub_00075B50, 0x00075B50);
}

// The decisions the game asks for while a fighter lands from a knockdown.
std::vector<int32_t> g_kinds;
// What eax held after each decision, in the order of g_kinds.
std::vector<uint32_t> g_answers;
bool g_throw = false;

// Stands in for a knockdown function and asks for decisions from inside it, as nested guest calls.
// The decision hook thus runs while the knockdown hook is still active.
void knockdown(X86Context& context, uint8_t* guest_base) {
    const uint32_t return_to = context.esp;
    for (const int32_t kind : g_kinds) {
        // A marker for "no answer given": it is still in eax afterwards if the hook leaves the
        // decision alone.
        context.eax = 0x5A5A;
        // Makes room for a return address and two arguments. The callee removes only the first
        // four of these 12 bytes, which gives return_to - 8, and the caller then drops the rest.
        context.esp -= 12;
        guest::Write<uint32_t>(context.esp, 0x00012349);
        guest::Write<uint32_t>(context.esp + 4, 0x222);
        guest::Write<uint32_t>(context.esp + 8, static_cast<uint32_t>(kind));
        sub_00075B50(context, guest_base);
        EXPECT_EQ(context.esp, return_to - 8); // the return address, never the arguments
        context.esp = return_to;
        g_answers.push_back(context.eax);
    }
    // Leaves before the Pop below, so the guest stack pointer is not put back on this path.
    if (g_throw) {
        throw std::runtime_error("the game continues elsewhere");
    }
    guest::Pop(context, 0);
}

TEST_F(EditionBFrameData, TheDummyTechRollsThroughBothKnockdownHooks) {
    PracticeFrame();
    const X86Func hooks[] = {sub_00051420, sub_00051290};
    const uint32_t functions[] = {0x00051420, 0x00051290};
    for (int hook = 0; hook < 2; ++hook) {
        SCOPED_TRACE(hook);
        // Removes the fake of the previous round, so just the function under test asks for
        // decisions.
        fixture::ResetFakes();
        fixture::SetFake(functions[hook], knockdown);
        framedata::flags().techOption = 2;
        // The second fighter is the dummy, matching the 0x222 that the fake passes. The round
        // before ended with the first fighter here, so it must be set again.
        Put<uint32_t>(ACTING, fighters[1]);
        g_kinds = {12, 14};
        g_answers.clear();
        LogLines log;
        guest.callHook(hooks[hook], {}, Pops::Forwarded(0));
        // Kind 12 is answered with 0 and kind 14 with 1.
        EXPECT_EQ(g_answers, (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(log.starting("framedata: the dummy lands"),
                  std::vector<std::string>{"4 framedata: the dummy lands from a knockdown it can "
                                           "roll out of, tech rolls down: no roll"});
        EXPECT_EQ(framedata::TechChoiceFits(14), -1) << "for that knockdown only";

        // Left by an exception: it rolls.
        g_kinds = {};
        g_throw = true;
        LogLines thrown;
        guest.push({});
        // The hook is called directly because the exception skips the normal return. It must still
        // write its line on the way out, and with no decision asked the line says that the dummy
        // rolls.
        EXPECT_THROW(hooks[hook](guest.context, guest.base()), std::runtime_error);
        g_throw = false;
        EXPECT_EQ(thrown.starting("framedata: the dummy lands"),
                  std::vector<std::string>{"4 framedata: the dummy lands from a knockdown it can "
                                           "roll out of, tech rolls down: it rolls"});
        // The exception left the pushed return address on the guest stack, so the pointer goes
        // back to the top for the next call.
        guest.context.esp = guest.stack_base + GuestCall::STACK_BYTES;

        // The player's own knockdown arms nothing.
        Put<uint32_t>(ACTING, fighters[0]);
        g_kinds = {14};
        g_answers.clear();
        guest.callHook(hooks[hook], {}, Pops::Forwarded(0));
        // The marker is untouched, so kind 14 got no answer from the hook this time.
        EXPECT_EQ(g_answers, std::vector<uint32_t>{0x5A5A});
    }
}

} // namespace
