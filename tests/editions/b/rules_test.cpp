// Edition B's rule fixes on fixture fighter records at the game's own addresses, through the
// fixture game code: specials against effective hits, knockdown landings, combo tracking, string
// inputs and recoveries, hit spheres, Kesselt's aim, the puddle and the acid arena.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/b/game_state.h"
#include "editions/b/rules.h"
#include "runtime/netplay/rollback/rollback.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" {
void sub_00076700(X86Context&, uint8_t*);
void sub_00051290(X86Context&, uint8_t*);
void sub_000537B0(X86Context&, uint8_t*);
void sub_00053650(X86Context&, uint8_t*);
void sub_00051B20(X86Context&, uint8_t*);
void sub_001381E0(X86Context&, uint8_t*);
void sub_0011D560(X86Context&, uint8_t*);
void sub_000E97A0(X86Context&, uint8_t*);
void sub_00057DA0(X86Context&, uint8_t*);
void sub_00024FF0(X86Context&, uint8_t*);
void sub_000547B0(X86Context&, uint8_t*);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using edition_b::PopWords;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

// These words hold guest pointers to fighter records, not the records themselves, so a test
// changes who acts by rewriting the words and leaves the records alone.
constexpr uint32_t ACTING = 0x00320A18;
constexpr uint32_t OPPONENT = 0x00320A0C;
constexpr uint32_t TARGET = 0x00320A10;
// SetUp starts the two counters at 1000 and 2000, far enough apart that a stored frame shows which
// counter it was taken from: a style mark of 1000 comes from the first, Haldo's frame of 2000 from
// the second.
constexpr uint32_t FIRST_COUNTER = 0x0042A888;
constexpr uint32_t SECOND_COUNTER = 0x0042A8A0;

// Fighter record fields.
constexpr uint32_t X = 0x84, Y = 0x88, Z = 0x8C;
constexpr uint32_t CHARACTER = 0x144, SIDE = 0x148, ACTION_KIND = 0x154;
// RECOVERY_FRAME is measured against the second counter: with that at 2000, a value of 2001 still
// lies ahead and 2000 counts as reached.
constexpr uint32_t LOCK_1 = 0x158, LOCK_2 = 0x15C, RECOVERY_FRAME = 0x160;
// COMBO_FRAME is measured against the first counter, unlike RECOVERY_FRAME, so a test that moves
// time has to move the matching one.
constexpr uint32_t STATE = 0x194, HITS = 0x1A0, COMBO_FRAME = 0x1B4, MOVE_VALUE = 0x1E4;
constexpr uint32_t AIM_X = 0x200, AIM_Z = 0x204, HELD = 0x20C;
// MOVE holds a pointer to the move's name, while POSITION is a plain number stored in the record.
constexpr uint32_t MOVE = 0x9F0, POSITION = 0x9F8;
constexpr uint32_t MOVE_TEXT = 0xE80; // past the record, in its page

// Unscoped with a fixed underlying type, so the values go into record fields and case tables as
// uint32_t without a cast.
enum : uint32_t { KESSELT = 0, DORN = 1, ILKA = 9, VESSA = 11, MIRREK = 18, HALDO = 20 };

// These are the ids pushed as the argument of sub_00076700. The match is exact: 0x00271334, 4 past
// Vessa's, is treated as no special of the list.
constexpr uint32_t VESSA_SPECIAL = 0x00271330;
constexpr uint32_t MIRREK_SPECIAL = 0x00271200;
constexpr uint32_t ILKA_SPECIAL = 0x00270D90;
constexpr uint32_t HALDO_SPECIAL = 0x002712AC;

// The low bits matter: 0x4206 leaves the opponent able to block in ASlippingOpponentCannotBlock,
// 0x4207 does not. A defender in this state counts as 1 hit even when its own count is 0.
constexpr uint32_t SLIPPING = 0x4207;
constexpr uint32_t IN_COMBO = 0x0601; // hit, not free

// Two fighters in a fight, player 1's record acting against player 2's by default.
class EditionBRules : public EditionBTest {
protected:
    // Each fighter gets a page of its own and the game's record words are pointed at these pages,
    // so both the hooks that go through ACTING and OPPONENT and the tracking that goes by player
    // number see the same records.
    void SetUp() override {
        EditionBTest::SetUp();
        Commit(0x0025B000, 0x1000); // the puddle lists
        rules::ResetForTests();
        stages::ResetForTests();
        for (int p = 0; p < 2; ++p) {
            fighters[p] = Contiguous(0x1000);
            Put<uint32_t>(game::FIGHTER_RECORDS[p], fighters[p]);
            // The name pointer is set once, to text inside the record's own page. From 0xE80 to
            // the page's end there are 0x180 bytes, which bounds the length of a name that Moves
            // can write.
            Put<uint32_t>(fighters[p] + MOVE, fighters[p] + MOVE_TEXT);
        }
        Put<uint32_t>(FIRST_COUNTER, 1000);
        Put<uint32_t>(SECOND_COUNTER, 2000);
        Acts(0);
    }
    void TearDown() override {
        rules::ResetForTests();
        // The acid option is set through a call and not through guest memory, so it is put back
        // here; otherwise a test that applies "keep" could change what a later test sees.
        stages::ApplyAcidOption(nullptr);
        stages::ResetForTests();
        EditionBTest::TearDown();
    }
    // Both words are written together so that the acting fighter and the opponent are never the
    // same record: p = 1 makes record 1 act against record 0.
    void Acts(int p) {
        Put<uint32_t>(ACTING, fighters[p]);
        Put<uint32_t>(OPPONENT, fighters[1 - p]);
    }
    void Set(int p, uint32_t offset, uint32_t value) { Put<uint32_t>(fighters[p] + offset, value); }
    void SetFloat(int p, uint32_t offset, float value) { Put<float>(fighters[p] + offset, value); }
    uint32_t Field(int p, uint32_t offset) { return Get<uint32_t>(fighters[p] + offset); }
    float FloatField(int p, uint32_t offset) { return Get<float>(fighters[p] + offset); }
    void Moves(int p, const char* name, uint32_t position) {
        // The + 1 copies the terminating zero too. Without it, writing "jojutsu_3_toward" over
        // "jojutsu_3_towards" would leave the old final s in place and the move would not change.
        Write(fighters[p] + MOVE_TEXT, name, std::strlen(name) + 1);
        Set(p, POSITION, position);
    }
    // The index counts 4-byte words. Words kept per player are reached as the constant plus the
    // player number, so CARRIED_HITS + 1 is player 2's.
    uint32_t Scratch(uint32_t word) { return Get<uint32_t>(rules::Scratch() + 4 * word); }
    void SetScratch(uint32_t word, uint32_t value) {
        Put<uint32_t>(rules::Scratch() + 4 * word, value);
    }
    // All three values are nonzero, so a rule that clears just one or two of them still leaves
    // Recovers true.
    void Recovering(int p) {
        Set(p, LOCK_1, 3);
        Set(p, LOCK_2, 4);
        Set(p, RECOVERY_FRAME, 2500);
    }
    bool Recovers(int p) {
        // This looks for nonzero fields and does not compare RECOVERY_FRAME with a counter, so
        // false means the fields were really cleared, not that time ran past them.
        return Field(p, LOCK_1) != 0 || Field(p, LOCK_2) != 0 || Field(p, RECOVERY_FRAME) != 0;
    }
    // The special comes out (the game's function ran, popping the id) or is held back (only the
    // return address comes off, 0 in eax).
    bool ComesOut(uint32_t id) {
        fixture::SetFake(0x00076700, PopWords<1>);
        // The count is read before the call and compared after it, so specials that came out
        // earlier in the same test do not disturb the answer.
        const uint32_t calls = fixture::Calls(0x00076700);
        // push returns the stack pointer from before the frame: the id lies at before - 4 and the
        // return address at before - 8. A game function that ran pops both and ends at before; a
        // held back special pops only the return address and ends at before - 4.
        const uint32_t before = guest.push({id});
        // A nonzero filler, so that the 0 expected in eax for a held back special has to be
        // written by the hook.
        guest.context.eax = 0x5A5A;
        sub_00076700(guest.context, guest.base());
        const bool ran = fixture::Calls(0x00076700) != calls;
        EXPECT_EQ(guest.context.esp, ran ? before : before - 4);
        if (!ran) {
            EXPECT_EQ(guest.context.eax, 0u);
        }
        // A held back special leaves its id on the stack. Levelling the pointer here keeps
        // repeated calls, such as the 200 in the line cap test, from creeping down 4 bytes at a
        // time.
        guest.context.esp = before;
        return ran;
    }
    // Nothing in the fixture advances the tracking by itself, so a test calls this after changing
    // a record or a counter. The same call also repairs the input after a style change.
    void Frame() { rules::TrackCombos(0); }

    uint32_t fighters[2] = {};
};

// character is player 1's, the one doing the special; hits and state go into player 2's record.
// line has three meanings: nullptr leaves the log unchecked, an empty string demands that no rules
// line appears, and other text must be the one line logged.
struct SpecialCase {
    const char* name;
    uint32_t character, id;
    uint32_t hits, state;
    uint32_t carried, seen; // player 2's scratch words
    bool out;
    const char* line;
};

// The pairs of rows fix the limits: Vessa is held back from 3 hits, Mirrek from 6, Ilka from 9 and
// Haldo from 1. Carried hits add to what the game counted beyond the seen count: carried 2, seen 1
// and hits 2 give 2 + (2 - 1) = 3, while hits 1 under a seen count of 4 adds nothing and leaves 2.
TEST_F(EditionBRules, SpecialsAreHeldBackByTheOpponentsEffectiveHits) {
    const SpecialCase cases[] = {
        {"Vessa at 2", VESSA, VESSA_SPECIAL, 2, IN_COMBO, 0, 0, true,
         "rules: Vessa's Kelvane may come out: the opponent is at 2 hits"},
        {"Vessa at 3", VESSA, VESSA_SPECIAL, 3, IN_COMBO, 0, 0, false,
         "rules: Vessa's Kelvane held back: the opponent is in a 3 hit combo"},
        {"Mirrek at 5", MIRREK, MIRREK_SPECIAL, 5, IN_COMBO, 0, 0, true, nullptr},
        {"Mirrek at 6", MIRREK, MIRREK_SPECIAL, 6, IN_COMBO, 0, 0, false, nullptr},
        {"Ilka at 8", ILKA, ILKA_SPECIAL, 8, IN_COMBO, 0, 0, true, nullptr},
        {"Ilka at 9", ILKA, ILKA_SPECIAL, 9, IN_COMBO, 0, 0, false, nullptr},
        {"Haldo at 0", HALDO, HALDO_SPECIAL, 0, 0, 0, 0, true,
         "rules: Haldo's Grellpool may come out: the opponent is at 0 hits"},
        {"Haldo at 1", HALDO, HALDO_SPECIAL, 1, IN_COMBO, 0, 0, false, nullptr},
        {"a slipping defender counts 1", HALDO, HALDO_SPECIAL, 0, SLIPPING, 0, 0, false,
         "rules: Haldo's Grellpool held back: the opponent is in a 1 hit combo"},
        {"carried hits count", VESSA, VESSA_SPECIAL, 2, IN_COMBO, 2, 1, false,
         "rules: Vessa's Kelvane held back: the opponent is in a 3 hit combo"},
        {"a count below the seen one adds nothing", VESSA, VESSA_SPECIAL, 1, IN_COMBO, 2, 4, true,
         "rules: Vessa's Kelvane may come out: the opponent is at 2 hits"},
        {"another character's special", DORN, VESSA_SPECIAL, 5, IN_COMBO, 0, 0, true, ""},
        {"no special of the list", VESSA, 0x00271334, 5, IN_COMBO, 0, 0, true, ""},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        Set(0, CHARACTER, c.character);
        Set(1, HITS, c.hits);
        Set(1, STATE, c.state);
        // The scratch words are set by hand and Frame is not called, so a row tests the sum made
        // when the special is tried and not the tracking that normally fills these words.
        SetScratch(rules::CARRIED_HITS + 1, c.carried);
        SetScratch(rules::SEEN_HITS + 1, c.seen);
        LogLines log;
        EXPECT_EQ(ComesOut(c.id), c.out);
        const std::vector<std::string> lines = log.starting("rules: ");
        if (c.line && c.line[0] == '\0') {
            EXPECT_TRUE(lines.empty());
        } else if (c.line) {
            // The whole vector is compared, so a second rules line for the same special would fail
            // the case as well.
            EXPECT_EQ(lines, std::vector<std::string>{std::string("4 ") + c.line});
        }
    }
}

// Player 2's record keeps 5 hits, which would hold Vessa back at her limit of 3. The special comes
// out here because the opponent word no longer leads to a readable record, and the hook then has
// to forward the call instead of reading through the pointer.
TEST_F(EditionBRules, WithoutBothFightersTheGameDecides) {
    Set(0, CHARACTER, VESSA);
    Set(1, HITS, 5);
    Put<uint32_t>(OPPONENT, 0);
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
    Put<uint32_t>(OPPONENT, 0x00001000); // not committed
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
    // A record whose last bytes are not committed is not read either.
    const uint32_t short_record = 0x002EAFF0;
    // The record starts 16 bytes before the page boundary at 0x002EB000, so a check of its first
    // bytes alone would pass, while HITS, at 0x002EB190, lies in the next page.
    Put<uint32_t>(OPPONENT, short_record);
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
}

// Player 2's combo is followed frame by frame. A rise in the game's count adds the difference to
// the carried hits; a fall only lowers the seen count, so a count that restarts during the combo
// loses nothing.
TEST_F(EditionBRules, HitsAreCarriedAcrossTheGamesOwnCountUntilTheDefenderIsFree) {
    Set(0, CHARACTER, VESSA);
    Set(1, STATE, IN_COMBO);
    // The game's count: 1, 2, then it starts again at 0 while the combo goes on, then 1.
    for (const uint32_t hits : {1u, 2u, 0u}) {
        Set(1, HITS, hits);
        Frame();
    }
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL)) << "2 carried hits";
    // The count rises from a seen 0 to 1, so one hit joins the 2 carried ones and Vessa's limit of
    // 3 is reached, although the game itself shows just 1.
    Set(1, HITS, 1);
    Frame();
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 3u);
    EXPECT_EQ(Scratch(rules::SEEN_HITS + 1), 1u);
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL)) << "3 effective hits";
    Set(1, STATE, 0x2003); // free again
    Frame();
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 0u);
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL)) << "only the game's own count of 1";
    // Without a fighter record nothing is carried for the player.
    Set(1, STATE, IN_COMBO);
    // The carried hits become 3 and not 4: the seen count was still 1 when the fighter became
    // free, so only 4 - 1 hits are new.
    Set(1, HITS, 4);
    Frame();
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 3u);
    // An empty record word clears both scratch words, so a fighter that appears later starts from
    // nothing.
    Put<uint32_t>(game::FIGHTER_RECORDS[1], 0);
    Frame();
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 0u);
    EXPECT_EQ(Scratch(rules::SEEN_HITS + 1), 0u);
}

TEST_F(EditionBRules, AKnockdownLandingEndsTheCarriedCombo) {
    Set(0, CHARACTER, VESSA);
    Set(1, STATE, IN_COMBO);
    // With 4 carried hits and a game count of 0, the special is held back by the scratch words
    // alone, so its release further down can come only from the landing.
    SetScratch(rules::CARRIED_HITS + 1, 4);
    SetScratch(rules::SEEN_HITS + 1, 2);
    Set(1, HITS, 0);
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL));

    // The landing hook works on the acting fighter, so the one being knocked down has to act while
    // it runs.
    Acts(1);
    LogLines log;
    // The hook clears the carried and seen hits and still passes the call on, so the game's own
    // landing code runs once as well.
    guest.callHook(sub_00051290, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x00051290), 1u);
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 0u);
    EXPECT_EQ(Scratch(rules::SEEN_HITS + 1), 0u);
    EXPECT_EQ(log.starting("rules: "),
              std::vector<std::string>{"4 rules: P2 lands from a knockdown it can tech roll out "
                                       "of: its combo ends"});

    // The next special counts only the hits after the landing.
    Acts(0);
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
    // Two hits after the landing stay below Vessa's limit and a third reaches it. If any of the 4
    // old hits survived, the special would already be held back at 2.
    Set(1, HITS, 2);
    Frame();
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
    Set(1, HITS, 3);
    Frame();
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL));
}

// The locks and the recovery frame are cleared together when the fighter is not held and at least
// one of them still blocks it. A recovery frame blocks only while ahead of the second counter,
// here 2000, so 2001 is cleared and 2000 is left as it is.
TEST_F(EditionBRules, ALandingFighterThatIsNotHeldMayBlockAgain) {
    struct Case {
        const char* name;
        uint32_t locks[2], recovery_frame, held;
        bool line, cleared;
    };
    const Case cases[] = {
        {"a lock", {1, 0}, 0, 0, true, true},
        {"the other lock", {0, 1}, 0, 0, true, true},
        {"a recovery frame ahead", {0, 0}, 2001, 0, true, true},
        {"a recovery frame reached", {0, 0}, 2000, 0, false, false},
        {"held by the game", {1, 1}, 2500, 1, false, false},
    };
    Acts(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(1, LOCK_1, c.locks[0]);
        Set(1, LOCK_2, c.locks[1]);
        Set(1, RECOVERY_FRAME, c.recovery_frame);
        Set(1, HELD, c.held);
        LogLines log;
        guest.callHook(sub_00051290, {}, Pops::Forwarded(0));
        // Player 2 carries no hits in this test, so the landing has no combo to end and the one
        // line counted is about the recovery.
        EXPECT_EQ(log.starting("rules: ").size(), c.line ? 1u : 0u);
        if (c.cleared) {
            EXPECT_FALSE(Recovers(1));
        } else {
            EXPECT_EQ(Field(1, RECOVERY_FRAME), c.recovery_frame);
        }
    }
    // Not a player's fighter: nothing is touched.
    const uint32_t other = Contiguous(0x1000);
    Put<uint32_t>(other + LOCK_1, 1);
    Put<uint32_t>(ACTING, other);
    guest.callHook(sub_00051290, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(other + LOCK_1), 1u);
}

// The cap of 200 lines limits the log, not the rules. The landing line shares it with the lines
// about specials, so the landing further down clears the lock without logging.
TEST_F(EditionBRules, AfterTheLineCapTheFixesStillApply) {
    Set(0, CHARACTER, VESSA);
    Set(1, HITS, 3);
    Set(1, STATE, IN_COMBO);
    LogLines log;
    for (int i = 0; i < 200; ++i) {
        ASSERT_FALSE(ComesOut(VESSA_SPECIAL));
    }
    EXPECT_EQ(log.starting("rules: ").size(), 200u);
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL));
    Acts(1);
    Set(1, LOCK_1, 1);
    guest.callHook(sub_00051290, {}, Pops::Forwarded(0));
    EXPECT_FALSE(Recovers(1));
    EXPECT_EQ(log.starting("rules: ").size(), 200u) << "no line after the 200th";
}

// The carried hits have to be part of what a rollback restores. Frame 1 holds the special back,
// frame 2 wipes the count, and going back to frame 1 must hold it back again; otherwise replaying
// the frame would give another result than the first run.
TEST_F(EditionBRules, ARestoreBringsTheCarriedHitsBack) {
    Set(0, CHARACTER, VESSA);
    Set(1, STATE, IN_COMBO);
    Set(1, HITS, 3);
    Frame(); // the scratch exists before the engine is armed
    ASSERT_TRUE(rollback::Arm(guest.context, 1));
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL));
    // Frame 1 has to be closed before frame 2 is opened, so that the changes below belong to frame
    // 2 and restoring frame 1 undoes them.
    rollback::CloseFrame();
    rollback::OpenFrame(2, guest.context);
    // Frame 2: P2 lands from a knockdown, and the special comes out.
    Acts(1);
    guest.callHook(sub_00051290, {}, Pops::Forwarded(0));
    Acts(0);
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 0u);
    // The landing clears the scratch words but not the record. With the game's count left at 3,
    // the special would still meet Vessa's limit.
    Set(1, HITS, 0);
    EXPECT_TRUE(ComesOut(VESSA_SPECIAL));
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, guest.context));
    rollback::OpenFrame(1, guest.context);
    EXPECT_EQ(Scratch(rules::CARRIED_HITS + 1), 3u);
    // The record is checked beside the scratch: its count went from 3 to 0 in frame 2, and both
    // have to come back together for the sum to be right.
    EXPECT_EQ(Field(1, HITS), 3u);
    EXPECT_FALSE(ComesOut(VESSA_SPECIAL)) << "held back again after the restore";
    rollback::Disarm();
}

// When the value the game returns differs from the acting fighter's MOVE_VALUE, the old value is
// returned for up to 3 frames after the change, provided the opponent's COMBO_FRAME runs at least
// 3 ahead of the first counter. This applies to chosen callers and to a fighter that is not held.
TEST_F(EditionBRules, AMoveRecordValueThatJustChangedIsHeldWhileTheComboFrameRunsAhead) {
    // Static, because the fake is a lambda without captures and can reach a test's local only this
    // way.
    static uint32_t result = 0;
    fixture::SetFake(0x000537B0, [](X86Context& context, uint8_t*) {
        context.eax = result;
        guest::Pop(context, 0);
    });
    Set(0, MOVE_VALUE, 7);
    struct Step {
        const char* name;
        uint32_t caller, frame, combo_frame, result, held;
        uint32_t answer;
    };
    // The steps are one sequence and their order matters: the change seen at frame 1000 is what
    // the steps at 1003 and 1004 are measured from. At 1003, 3 frames later, 7 is still returned;
    // at 1004 the new 9 passes. The last two steps have the combo frame 5 ahead, so it is the
    // caller or the held field that lets 8 through.
    const Step steps[] = {
        {"the same value", 0x000E7661, 1000, 1010, 7, 0, 7},
        {"a new value, the combo frame 3 ahead", 0x000E7661, 1000, 1003, 9, 0, 7},
        {"3 frames after the change", 0x000E768F, 1003, 1006, 9, 0, 7},
        {"4 frames after it", 0x000E7875, 1004, 1010, 9, 0, 9},
        {"another new value, only 2 ahead", 0x000E7661, 1005, 1007, 8, 0, 8},
        {"another caller", 0x000E7662, 1005, 1010, 8, 0, 8},
        {"held by the game", 0x000E7661, 1005, 1010, 8, 1, 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Put<uint32_t>(FIRST_COUNTER, s.frame);
        Set(1, COMBO_FRAME, s.combo_frame);
        Set(0, HELD, s.held);
        result = s.result;
        // The last argument is the return address the hook sees, which is how it tells its callers
        // apart: 0x000E7661 is one it acts for, 0x000E7662 is not.
        EXPECT_EQ(guest.callHook(sub_000537B0, {}, Pops::Forwarded(0), s.caller), s.answer);
    }
}

// The first word says what was pressed, 2 being the LT, and the second is when, counted so that
// entries can be subtracted: 120 after 100 is 20 later.
struct RingEntry {
    uint32_t first, second;
};

// All three tables are indexed by player. For the current input, the inner index 0 is the word
// matching RingEntry::first and 1 the one matching second.
constexpr uint32_t RINGS[2] = {0x0042C220, 0x0042C0A0};
constexpr uint32_t RING_POSITIONS[2] = {0x00266B3C, 0x00266B40};
constexpr uint32_t INPUTS[2][2] = {{0x003209F8, 0x003209F4}, {0x003209F0, 0x003209EC}};

// A player's ring with the entry before the write position and the one at it, and the player's
// current input words.
void putRing(int player, RingEntry previous, RingEntry current, uint32_t position = 5) {
    // The stored position is 30 higher than the slot, so slot 5 is written as 35 and a reader that
    // skips the modulo would look outside the ring.
    Put<uint32_t>(RING_POSITIONS[player], position + 30); // taken mod 30
    // Adding 29 steps back one slot without going below zero: slot 5 gives 4, and slot 0 wraps to
    // 29. Slots are 12 bytes apart, of which the first two words are filled here.
    const uint32_t before = (position + 29) % 30;
    Put<uint32_t>(RINGS[player] + 12 * before, previous.first);
    Put<uint32_t>(RINGS[player] + 12 * before + 4, previous.second);
    Put<uint32_t>(RINGS[player] + 12 * position, current.first);
    Put<uint32_t>(RINGS[player] + 12 * position + 4, current.second);
}

void putInput(int player, RingEntry input) {
    Put<uint32_t>(INPUTS[player][0], input.first);
    Put<uint32_t>(INPUTS[player][1], input.second);
}

RingEntry input(int player) {
    return {Get<uint32_t>(INPUTS[player][0]), Get<uint32_t>(INPUTS[player][1])};
}

TEST_F(EditionBRules, AnLtRightBeforeAnAttackButtonChangesTheStyleFirst) {
    // The hook compares this word with the one at 0x00320A14 to pick the player: equal means
    // player 1's ring and input, different means player 2's.
    Put<uint32_t>(0x002EA538, 0x00777000); // player 1's fighter object
    struct Case {
        const char* name;
        uint32_t character, kind;
        int player;
        uint32_t position;
        RingEntry previous, current, input;
        bool first;
    };
    // The style change goes first when Dorn or Vessa asks with kind 2, the ring has an LT followed
    // by an attack button at most 20 later, and the player's current input is neither of those
    // entries. 120 - 100 = 20 still passes, 121 - 100 = 21 does not. Each later row breaks one of
    // these conditions.
    const Case cases[] = {
        {"Dorn", DORN, 2, 0, 5, {2, 100}, {5, 120}, {9, 0}, true},
        {"Vessa at the ring's start", VESSA, 2, 0, 0, {2, 100}, {7, 101}, {0, 0}, true},
        {"player 2's input", DORN, 2, 1, 17, {2, 100}, {4, 110}, {9, 0}, true},
        {"another kind", DORN, 1, 0, 5, {2, 100}, {5, 110}, {9, 0}, false},
        {"another character", HALDO, 2, 0, 5, {2, 100}, {5, 110}, {9, 0}, false},
        {"not an attack button", DORN, 2, 0, 5, {2, 100}, {8, 110}, {9, 0}, false},
        {"no LT before it", DORN, 2, 0, 5, {3, 100}, {5, 110}, {9, 0}, false},
        {"21 after the LT", DORN, 2, 0, 5, {2, 100}, {5, 121}, {9, 0}, false},
        {"the input is the entry", DORN, 2, 0, 5, {2, 100}, {5, 110}, {5, 110}, false},
        {"the input is the LT", DORN, 2, 0, 5, {2, 100}, {5, 110}, {2, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(0, CHARACTER, c.character);
        Put<uint32_t>(0x00320A14, c.player == 0 ? 0x00777000 : 0x00778000);
        putRing(c.player, c.previous, c.current, c.position);
        putInput(c.player, c.input);
        SetScratch(rules::STYLE_MARK + c.player, 0);
        // This starts the call count again from zero for each case, and the fake has to be set
        // again after it.
        fixture::ResetFakes();
        fixture::SetFake(0x00053650, PopWords<1>);
        guest.context.eax = 0x5A5A;
        LogLines log;
        // When the style change goes first, the hook answers 1 itself and the game's function does
        // not run. Otherwise the call goes through, and since the fake leaves eax alone the 0x5A5A
        // comes back.
        const uint32_t eax =
            guest.callHook(sub_00053650, {c.kind}, c.first ? Pops::AtOnce() : Pops::Forwarded(1));
        EXPECT_EQ(fixture::Calls(0x00053650), c.first ? 0u : 1u);
        EXPECT_EQ(eax, c.first ? 1u : 0x5A5Au);
        // The mark is the first counter's value, 1000, kept for the player whose ring was read.
        // The combo tracking uses it later to repair the input and to tell when the mark has
        // expired.
        EXPECT_EQ(Scratch(rules::STYLE_MARK + c.player), c.first ? 1000u : 0u);
        EXPECT_EQ(log.starting("rules: an LT right before an attack button in a string: the "
                               "style change comes first")
                      .size(),
                  c.first ? 1u : 0u);
    }
}

TEST_F(EditionBRules, TheStyleChangesInputIsRepairedFromTheRing) {
    Set(0, STATE, IN_COMBO);
    putRing(0, {2, 100}, {5, 120});
    // The game took the attack button as its input: the LT before it is put back.
    SetScratch(rules::STYLE_MARK, 1000);
    putInput(0, {5, 120});
    Frame();
    EXPECT_EQ(input(0).first, 2u);
    EXPECT_EQ(input(0).second, 100u);
    EXPECT_EQ(Scratch(rules::STYLE_MARK), 0u);
    // Otherwise the mark waits 8 frames of the first counter.
    SetScratch(rules::STYLE_MARK, 1000);
    // The input is now the LT, so there is nothing to repair and only age ends the mark: 1008 -
    // 1000 = 8 keeps it, 9 drops it.
    Put<uint32_t>(FIRST_COUNTER, 1008);
    Frame();
    EXPECT_EQ(Scratch(rules::STYLE_MARK), 1000u);
    EXPECT_EQ(input(0).first, 2u);
    Put<uint32_t>(FIRST_COUNTER, 1009);
    Frame();
    EXPECT_EQ(Scratch(rules::STYLE_MARK), 0u);
}

TEST_F(EditionBRules, HaldosAndIlkasStringsLeaveTheirRecoveryEarly) {
    // Haldo: the mark at 0x918, the frame at 0x94C, 12 frames of the second counter later free.
    Set(0, CHARACTER, HALDO);
    Set(0, STATE, 0x1301);
    Set(0, ACTION_KIND, 2);
    Moves(0, "jojutsu_3_towards", 0x94C);
    // Reaching 0x94C without having passed 0x918 notes no frame, so the two positions have to be
    // seen in this order before the 12 frames start.
    rules::StringMarks(0);
    EXPECT_EQ(Scratch(rules::HALDO_FRAME), 0u) << "no mark yet";
    Moves(0, "jojutsu_3_towards", 0x918);
    rules::StringMarks(0);
    Moves(0, "jojutsu_3_towards", 0x94C);
    rules::StringMarks(0);
    EXPECT_EQ(Scratch(rules::HALDO_FRAME), 2000u);
    Recovering(0);
    // 2011 is 11 frames after the noted 2000 and changes nothing; 2012 is the 12th and clears the
    // locks and the recovery frame.
    Put<uint32_t>(SECOND_COUNTER, 2011);
    rules::StringMarks(0);
    EXPECT_TRUE(Recovers(0));
    Put<uint32_t>(SECOND_COUNTER, 2012);
    rules::StringMarks(0);
    EXPECT_FALSE(Recovers(0));
    // One letter shorter than the string's move, so a comparison by prefix would miss the change
    // and leave the marks standing.
    Moves(0, "jojutsu_3_toward", 0x94C); // another move clears both marks
    rules::StringMarks(0);
    EXPECT_EQ(Scratch(rules::HALDO_MARK), 0u);
    EXPECT_EQ(Scratch(rules::HALDO_FRAME), 0u);

    // Ilka: the frame noted while attacking, kept while the move lasts; 0x950 stays recovering.
    Set(1, CHARACTER, ILKA);
    Set(1, STATE, 0x1204);
    Set(1, ACTION_KIND, 2);
    Moves(1, "taekwondo_attack3", 0x950);
    Put<uint32_t>(SECOND_COUNTER, 3000);
    rules::StringMarks(1);
    EXPECT_EQ(Scratch(rules::ILKA_FRAME + 1), 3000u);
    // The second call comes 12 frames later and must keep 3000. Noting the frame again on each
    // call would push the end of the recovery ahead for as long as the move lasts.
    Put<uint32_t>(SECOND_COUNTER, 3012);
    Moves(1, "taekwondo_attack3", 0x958);
    rules::StringMarks(1);
    EXPECT_EQ(Scratch(rules::ILKA_FRAME + 1), 3000u);
    Recovering(1);
    // The 12 frames have passed, yet position 0x950 still keeps the recovery; it ends once the
    // move is at 0x960.
    Moves(1, "taekwondo_attack3", 0x950);
    rules::StringMarks(1);
    EXPECT_TRUE(Recovers(1));
    Moves(1, "taekwondo_attack3", 0x960);
    rules::StringMarks(1);
    EXPECT_FALSE(Recovers(1));
    Set(1, STATE, 0x1304); // Ilka's string state is 0x12xx only
    rules::StringMarks(1);
    EXPECT_EQ(Scratch(rules::ILKA_FRAME + 1), 0u);
}

TEST_F(EditionBRules, TheMoveNameStepSetsTheStringsRecovery) {
    struct Case {
        const char* name;
        uint32_t character, state, kind;
        const char* move;
        uint32_t position, frame;
        uint32_t recovery_frame; // after, from 50 with both locks set; 0 with the locks cleared
        bool locks_cleared;
    };
    // Ilka's recovery frame gets what is left of 12 frames since the noted 3000: at 3005 that is
    // 12 - 5 = 7, and at 3012 nothing is left, so the locks are cleared too. Haldo's third hit
    // needs a state of 0x12xx, while his second and fourth pass with state 0 and just set a small
    // value. Rows that match nothing keep the 50.
    const Case cases[] = {
        {"Haldo's third string hit", HALDO, 0x1201, 2, "jojutsu_3_towards", 0x970, 3000, 0, true},
        {"not in the string's state", HALDO, 0x1301, 2, "jojutsu_3_towards", 0x970, 3000, 50,
         false},
        {"Haldo's second", HALDO, 0, 2, "jojutsu_2", 0x5E0, 3000, 4, false},
        {"Haldo's fourth", HALDO, 0, 2, "jojutsu_4", 0xAD8, 3000, 1, false},
        {"not attacking", HALDO, 0, 1, "jojutsu_4", 0xAD8, 3000, 50, false},
        {"Ilka before 12 frames", ILKA, 0x1201, 2, "taekwondo_attack3", 0x974, 3005, 7, false},
        {"Ilka at 12 frames", ILKA, 0x1201, 2, "taekwondo_attack3", 0x974, 3012, 0, true},
        {"Ilka elsewhere", ILKA, 0x1201, 2, "taekwondo_attack3", 0x970, 3005, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(0, CHARACTER, c.character);
        Set(0, STATE, c.state);
        Set(0, ACTION_KIND, c.kind);
        Moves(0, c.move, c.position);
        Set(0, LOCK_1, 1);
        Set(0, LOCK_2, 1);
        Set(0, RECOVERY_FRAME, 50);
        // Ilka's noted frame is written by hand, so these cases do not depend on StringMarks
        // having run.
        SetScratch(rules::ILKA_FRAME, 3000);
        Put<uint32_t>(SECOND_COUNTER, c.frame);
        guest.callHook(sub_0011D560, {}, Pops::Forwarded(0));
        EXPECT_EQ(Field(0, RECOVERY_FRAME), c.recovery_frame);
        EXPECT_EQ(Field(0, LOCK_1) == 0, c.locks_cleared);
    }
}

// The opponent's hits are hidden while the game's function runs and put back afterwards, unless
// the game wrote a count of its own in between. The statics let the fake, which captures nothing,
// report what it saw and play the game's write.
TEST_F(EditionBRules, HaldosHitStateSeesAFreeOpponentWithoutHits) {
    static uint32_t seen_hits = 0;
    static uint32_t written_hits = 0;
    static uint32_t opponent = 0;
    opponent = fighters[1];
    fixture::SetFake(0x000E97A0, [](X86Context& context, uint8_t*) {
        seen_hits = guest::ReadOr<uint32_t>(opponent + HITS);
        if (written_hits != 0) {
            guest::Write(opponent + HITS, written_hits);
        }
        guest::Pop(context, 0);
    });
    Set(0, CHARACTER, HALDO);
    Set(1, STATE, 0);
    Set(1, HITS, 3);
    guest.callHook(sub_000E97A0, {}, Pops::Forwarded(0));
    EXPECT_EQ(seen_hits, 0u);
    EXPECT_EQ(Field(1, HITS), 3u) << "back after the game's function";
    EXPECT_EQ(Scratch(rules::HIDDEN_HITS), 0u);

    // The game counts a new hit: the hidden count waits for Haldo's special.
    written_hits = 1;
    guest.callHook(sub_000E97A0, {}, Pops::Forwarded(0));
    EXPECT_EQ(Field(1, HITS), 1u);
    EXPECT_EQ(Scratch(rules::HIDDEN_HITS), 3u);
    Set(1, HITS, 0);
    Set(0, CHARACTER, KESSELT); // also for a special that is not Haldo's own
    // Only the side effect matters here, so the result is ignored: trying the special moves the
    // waiting 3 into the record and empties the scratch word. The special's id decides this, as
    // Kesselt is the acting character.
    ComesOut(HALDO_SPECIAL);
    EXPECT_EQ(Field(1, HITS), 3u);
    EXPECT_EQ(Scratch(rules::HIDDEN_HITS), 0u);

    // An opponent in a combo keeps its hits.
    written_hits = 0;
    Set(0, CHARACTER, HALDO);
    // Hiding applies to a free opponent. This one is in a combo, so the game's function sees the 3
    // hits that the special has just put back.
    Set(1, STATE, IN_COMBO);
    guest.callHook(sub_000E97A0, {}, Pops::Forwarded(0));
    EXPECT_EQ(seen_hits, 3u);
}

TEST_F(EditionBRules, ChosenStringHitsGetLargerSpheres) {
    struct Case {
        const char* name;
        uint32_t character;
        const char* move;
        uint32_t position, opponent_state, opponent_hits;
        float scale;
        const char* line;
    };
    // Character, move name and position all have to match, and the opponent has to be in a 0x06xx
    // state with at least one hit. 0x0600 and 0x06FF both pass and 0x0501 does not, so the low
    // byte plays no part.
    const Case cases[] = {
        {"Dorn's second", DORN, "judo_4", 0x860, 0x0601, 1, 4.5f,
         "combos: Dorn's string, hit 2: its spheres 4.50 times larger (scale 2.00)"},
        {"Dorn's first", DORN, "judo_4", 0x840, 0x0601, 1, 2.5f,
         "combos: Dorn's string, hit 1: its spheres 2.50 times larger (scale 2.00)"},
        {"Vessa's seventh", VESSA, "yuanyang_entry_4", 0x3B4, 0x0600, 4, 2.5f,
         "combos: Vessa's string, hit 7: its spheres 2.50 times larger (scale 2.00)"},
        {"Haldo's fifth", HALDO, "mizong_entry_2center", 0x1D4, 0x06FF, 2, 2.5f,
         "combos: Haldo's string, hit 5: its spheres 2.50 times larger (scale 2.00)"},
        {"another position", DORN, "judo_4", 0x864, 0x0601, 1, 1.0f, nullptr},
        {"another move", DORN, "judo_4b", 0x860, 0x0601, 1, 1.0f, nullptr},
        {"another character's move", VESSA, "judo_4", 0x860, 0x0601, 1, 1.0f, nullptr},
        {"the opponent not hit", DORN, "judo_4", 0x860, 0x0501, 1, 1.0f, nullptr},
        {"the opponent without hits", DORN, "judo_4", 0x860, 0x0601, 0, 1.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(0, CHARACTER, c.character);
        Moves(0, c.move, c.position);
        Set(1, STATE, c.opponent_state);
        Set(1, HITS, c.opponent_hits);
        LogLines log;
        // callHook pushes the float at before - 4, the word 0x1234 at before - 8 and the return
        // address at before - 12. At entry the float is therefore at esp + 8, and the hook scales
        // it in place: 2.0 becomes 9.0 for a factor of 4.5.
        const uint32_t before = guest.context.esp;
        guest.callHook(sub_000547B0, {0x1234, guesttest::FloatBits(2.0f)}, Pops::Forwarded(0));
        EXPECT_EQ(Get<float>(before - 4), 2.0f * c.scale) << "the float at esp + 8";
        EXPECT_EQ(fixture::Calls(0x000547B0), 1u);
        fixture::ResetFakes();
        const std::vector<std::string> lines = log.starting("combos: ");
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{std::string("4 ") + c.line});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // The string lines stop after 16; the spheres still grow.
    Set(0, CHARACTER, DORN);
    Moves(0, "judo_4", 0x860);
    Set(1, STATE, 0x0601);
    Set(1, HITS, 1);
    LogLines log;
    // Four lines were used up by the table, so 12 of these 20 calls still log, while the float is
    // scaled in all of them.
    for (int i = 0; i < 20; ++i) {
        const uint32_t before = guest.context.esp;
        guest.callHook(sub_000547B0, {0, guesttest::FloatBits(1.0f)}, Pops::Forwarded(0));
        EXPECT_EQ(Get<float>(before - 4), 4.5f);
    }
    EXPECT_EQ(log.starting("combos: ").size(), 16u - 4u) << "16 in all, 4 of them above";
}

// The hook swaps the target's position into Kesselt's aim for the length of the game's call and
// then restores it. The fake records the aim during the call, which the test could not see
// afterwards.
TEST_F(EditionBRules, KesseltsSpecialReachesAFighterWhoSlidOffItsSpot) {
    static float aimed[2] = {};
    static uint32_t kesselt = 0;
    static bool throws = false;
    kesselt = fighters[0];
    fixture::SetFake(0x00051B20, [](X86Context& context, uint8_t*) {
        aimed[0] = guest::ReadOr<float>(kesselt + AIM_X);
        aimed[1] = guest::ReadOr<float>(kesselt + AIM_Z);
        if (throws) {
            throw std::runtime_error("the game continues elsewhere");
        }
        guest::Pop(context, 0);
    });
    Set(0, CHARACTER, KESSELT);
    SetFloat(0, AIM_X, 1.0f);
    SetFloat(0, AIM_Z, 2.0f);
    Put<uint32_t>(TARGET, fighters[1]);
    struct Case {
        float dx, dz;
        bool reached;
    };
    // Squared distances about 0.2401, 0.25, 0.3025, 0.3481 and 0.3721.
    const Case cases[] = {{0.49f, 0, false},
                          {0.5f, 0, true},
                          {0, 0.55f, true},
                          {-0.59f, 0, true},
                          {0, -0.61f, false}};
    for (const Case& c : cases) {
        // One of the two offsets is 0 in each case, so their sum is enough to name the case.
        SCOPED_TRACE(c.dx + c.dz);
        SetFloat(1, X, 1.0f + c.dx);
        SetFloat(1, Z, 2.0f + c.dz);
        LogLines log;
        guest.callHook(sub_00051B20, {}, Pops::Forwarded(0));
        EXPECT_EQ(aimed[0], c.reached ? 1.0f + c.dx : 1.0f);
        EXPECT_EQ(aimed[1], c.reached ? 2.0f + c.dz : 2.0f);
        EXPECT_EQ(FloatField(0, AIM_X), 1.0f) << "the spot is put back";
        EXPECT_EQ(FloatField(0, AIM_Z), 2.0f);
        EXPECT_EQ(log.starting("rules: Kesselt's Cindervow reaches").size(), c.reached ? 1u : 0u);
    }
    // Left by an exception, the spot is put back too.
    SetFloat(1, X, 1.5f);
    SetFloat(1, Z, 2.0f);
    throws = true;
    guest.push({});
    // The hook is called directly on a pushed frame, since the exception leaves before the game's
    // function can pop. An aim restored only on a normal return would stay at 1.5 here.
    EXPECT_THROW(sub_00051B20(guest.context, guest.base()), std::runtime_error);
    // The flag is static and outlives this test, so it is switched off again.
    throws = false;
    EXPECT_EQ(aimed[0], 1.5f);
    EXPECT_EQ(FloatField(0, AIM_X), 1.0f);
    EXPECT_EQ(FloatField(0, AIM_Z), 2.0f);
}

// Copied as it stands into guest memory, so the order of the four floats has to match the record's
// layout.
struct Puddle {
    float x, y, z, radius;
};

TEST_F(EditionBRules, AnAttackOverHaldosPuddleMakesItsVictimSlip) {
    static uint32_t contact = 4;
    fixture::SetFake(0x001381E0, [](X86Context& context, uint8_t*) {
        context.eax = contact;
        guest::Pop(context, 0);
    });
    const uint32_t attack = Contiguous(0x1000);
    const uint32_t array = Contiguous(0x2000);
    // The hook finds the attacker in two steps, from the word at 0x0031FA8C to the attack and from
    // its offset 16 to the fighter; the victim's record is named directly by 0x0031FA88.
    Put<uint32_t>(0x0031FA8C, attack);
    Put<uint32_t>(attack + 16, fighters[0]);
    Put<uint32_t>(0x0031FA88, fighters[1]);
    Set(0, STATE, 0x1201);
    Set(0, SIDE, 1);
    Put<uint32_t>(0x0025B248 + 4, array);
    // Fills the list as the hook reads it: the count at offset 24 of the list head, and in the
    // array records 132 bytes apart whose position and radius start at offset 68, so the second
    // puddle's floats are at 200.
    const auto puddles = [&](std::vector<Puddle> list) {
        Put<uint32_t>(0x0025B248 + 24, static_cast<uint32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
            Write(array + 68 + 132 * static_cast<uint32_t>(i), &list[i], sizeof(Puddle));
        }
    };
    SetFloat(1, X, 1.0f);
    SetFloat(1, Y, 0.0f);
    SetFloat(1, Z, 0.0f);
    struct Case {
        const char* name;
        std::vector<Puddle> list;
        uint32_t contact, attacker_state;
        bool slips;
    };
    // The victim stands at x 1.0. A puddle centred at 0.6 catches it with a radius of only 0.1 and
    // one at 0.3 does not, so the reach is wider than the radius. Height counts against the other
    // puddles: 1.2 slips when a low one at 0.1 exists, 1.4 is too high, and 1.0 with no low one
    // does nothing.
    const Case cases[] = {
        {"inside a low puddle", {{0.6f, 0.25f, 0, 0.1f}}, 4, 0x1201, true},
        {"outside it", {{0.3f, 0.25f, 0, 0.1f}}, 4, 0x1201, false},
        {"in a high one, a low one far",
         {{1.0f, 1.2f, 0, 0.2f}, {9, 0.1f, 9, 0.05f}},
         4,
         0x1201,
         true},
        {"in one too high", {{1.0f, 1.4f, 0, 0.2f}, {9, 0.1f, 9, 0.05f}}, 4, 0x1201, false},
        {"only high ones", {{1.0f, 1.0f, 0, 0.2f}}, 4, 0x1201, false},
        {"the contact did not land", {{0.6f, 0.25f, 0, 0.1f}}, 3, 0x1201, false},
        {"the attacker is not in its string", {{0.6f, 0.25f, 0, 0.1f}}, 4, 0x1301, false},
        {"no puddles", {}, 4, 0x1201, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        puddles(c.list);
        contact = c.contact;
        Set(0, STATE, c.attacker_state);
        LogLines log;
        const uint32_t eax = guest.callHook(sub_001381E0, {}, Pops::Forwarded(0));
        // A slip turns the contact result into 0; in the other cases the game's own result comes
        // back unchanged.
        EXPECT_EQ(eax, c.slips ? 0u : c.contact);
        EXPECT_EQ(log.starting("rules: an attack over Haldo's puddle: it slips").size(),
                  c.slips ? 1u : 0u);
    }
    contact = 4;
    Set(0, STATE, 0x1201);
    puddles({{0.6f, 0.25f, 0, 0.1f}});
    // One valid puddle is in the array, but a count of 65 makes the hook ignore the list
    // altogether instead of reading the part that fits.
    Put<uint32_t>(0x0025B248 + 24, 65);
    EXPECT_EQ(guest.callHook(sub_001381E0, {}, Pops::Forwarded(0)), 4u) << "65 puddles";
    // An array whose puddles are not all committed is not walked.
    Commit(0x00600000, 0x1000);
    // Chosen so that the first puddle's 16 bytes end exactly at 0x00601000, the end of the
    // committed page. With a count of 2 the whole list is refused, though the first puddle would
    // match; with a count of 1 it is accepted.
    const uint32_t last_page_array = 0x00601000 - 68 - 16;
    Put<uint32_t>(0x0025B248 + 4, last_page_array);
    Put<Puddle>(last_page_array + 68, {0.6f, 0.25f, 0, 0.1f});
    Put<uint32_t>(0x0025B248 + 24, 2);
    EXPECT_EQ(guest.callHook(sub_001381E0, {}, Pops::Forwarded(0)), 4u) << "the 2nd is past it";
    Put<uint32_t>(0x0025B248 + 24, 1);
    EXPECT_EQ(guest.callHook(sub_001381E0, {}, Pops::Forwarded(0)), 0u);
}

TEST_F(EditionBRules, ASlippingOpponentCannotBlock) {
    fixture::SetFake(0x00057DA0, PopWords<2>);
    Set(1, STATE, 0x4206);
    guest.context.eax = 0x5A5A;
    EXPECT_EQ(guest.callHook(sub_00057DA0, {1, 2}, Pops::Forwarded(2)), 0x5A5Au);
    Set(1, STATE, SLIPPING);
    LogLines log;
    for (int i = 0; i < 10; ++i) {
        // For a slipping opponent the hook returns by itself with the opponent's record in eax, so
        // the one call counted below is the earlier one in state 0x4206. The log stops after 8
        // lines, the answer does not.
        EXPECT_EQ(guest.callHook(sub_00057DA0, {1, 2}, Pops::AtOnce()), fighters[1]);
    }
    EXPECT_EQ(fixture::Calls(0x00057DA0), 1u);
    EXPECT_EQ(
        log.starting("combos: the opponent slips in the puddle: it still cannot block").size(), 8u);
}

// Four spots of 44 bytes each.
constexpr uint32_t ACID_SPOTS = 0x00268B5C;

TEST_F(EditionBRules, TheAcidSpotsMoveOutOfReach) {
    for (uint32_t spot = 0; spot < 4; ++spot) {
        for (uint32_t at = 0; at < 44; at += 4) {
            // Each spot gets its own value in all its floats, so a write to a wrong offset or into
            // a neighbouring spot shows up in the comparison.
            Put<float>(ACID_SPOTS + 44 * spot + at, 1.0f + spot);
        }
    }
    Put<float>(ACID_SPOTS, 3.5f);
    Put<float>(ACID_SPOTS + 8, -2.5f);
    LogLines log;
    guest.callHook(sub_00024FF0, {}, Pops::Forwarded(0));
    // A second call must neither log again nor take the moved values for the original ones:
    // AcidTest below still has to find 3.5 and -2.5, not 1e7.
    guest.callHook(sub_00024FF0, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x00024FF0), 2u);
    for (uint32_t spot = 0; spot < 4; ++spot) {
        for (uint32_t at = 0; at < 44; at += 4) {
            const bool moved = at == 0 || at == 8 || at == 0x0C || at == 0x14;
            EXPECT_EQ(Get<float>(ACID_SPOTS + 44 * spot + at), moved ? 1e7f : 1.0f + spot)
                << spot << " " << at;
        }
    }
    EXPECT_EQ(log.starting("stages: "),
              std::vector<std::string>{"4 stages: Brackmire's acid spots are out of reach: the "
                                       "acid never sprays"});

    // The test puts player 1 on the first spot as the game had it.
    const uint32_t player_one = Contiguous(0x1000);
    Put<uint32_t>(0x002EA538, player_one);
    Put<uint32_t>(game::ARENA_WORD, 0);
    Put<uint32_t>(0x0042C744, 1);
    // These two values come back as the "7 8" at the end of the expected line.
    Put<uint32_t>(0x0042A93C, 7);
    Put<uint32_t>(0x0042A938, 8);
    stages::AcidTest(59);
    EXPECT_EQ(Get<float>(player_one + X), 3.5f);
    EXPECT_EQ(Get<float>(player_one + Z), -2.5f);
    stages::AcidTest(60);
    EXPECT_EQ(log.starting("stages: test: "),
              std::vector<std::string>{
                  "4 stages: test: player 1 on the acid's trigger, acid running 7 8"});
    // The position is cleared so that a write by AcidTest would show; with the arena word at 1 it
    // has to leave the player alone.
    Put<uint32_t>(player_one + X, 0);
    Put<uint32_t>(game::ARENA_WORD, 1);
    stages::AcidTest(61);
    EXPECT_EQ(Get<uint32_t>(player_one + X), 0u) << "another arena";
}

TEST_F(EditionBRules, KeptAcidStaysWhereTheGameHasIt) {
    stages::ApplyAcidOption("keep");
    Put<float>(ACID_SPOTS, 3.5f);
    LogLines log;
    guest.callHook(sub_00024FF0, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<float>(ACID_SPOTS), 3.5f);
    EXPECT_EQ(log.starting("stages: "),
              std::vector<std::string>{"4 stages: test: Brackmire's acid as the game has it"});
    // The option is compared as a whole word: "keeps" is not "keep", so the spots move as they do
    // by default, even though an earlier call had left them in place.
    stages::ApplyAcidOption("keeps");
    guest.callHook(sub_00024FF0, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<float>(ACID_SPOTS), 1e7f);
}

} // namespace
