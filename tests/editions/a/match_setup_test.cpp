/*
 * Checks how a start request becomes guest memory (options, arena, picks) and how the match is
 * afterwards read back, repeated or left for the main menu. A test typically applies a start
 * through GameAdapter, calls a hook or a reader, and compares the guest words or results. The
 * match and autopilot code remember the start in host state that outlives a test, so SetUp resets
 * both. Order inside a test matters, since several hooks answer differently before and after a
 * start or an unlock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/a/autopilot.h"
#include "editions/a/autopilot_state.h"
#include "editions/a/game_state.h"
#include "editions/a/match_setup.h"
#include "runtime/netplay/link/command.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/start_requests.h"

extern "C" {
void sub_001B4640(X86Context&, uint8_t*);
void sub_001B3DC0(X86Context&, uint8_t*);
void sub_001BF070(X86Context&, uint8_t*);
void sub_000834C0(X86Context&, uint8_t*);
void sub_00170240(X86Context&, uint8_t*);
}

namespace {

using edition_a::LogLines;
using guesttest::Pops;

constexpr uint32_t OPTIONS = 0x005FC980;
constexpr uint32_t ARENA_LIST = 0x003E4D30;
// An index into the arena list, whereas ARENA_CHOICE below receives an arena number taken from the
// list, or -1.
constexpr uint32_t ARENA_PLACE = 0x00620F44;
constexpr uint32_t ARENA_CHOICE = 0x0062031C;
// The two player records lie 0x6C bytes apart; the tests use +0x54 for the character and +0x14 for
// its colours.
constexpr uint32_t P1 = 0x00620FC4;
constexpr uint32_t P2 = 0x00621030;

class MatchSetupTest : public edition_a::EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        // The arena list, the options and the word checked after the unlock lie on pages committed
        // here, so this has to come before arenas() writes to the guest.
        Commit(0x003E4000, 0x1000);
        Commit(0x005FC000, 0x1000);
        Commit(0x003F8000, 0x2000);
        Commit(0x00471000, 0x1000);
        Commit(0x00601000, 0x1000);
        match::ResetForTests();
        autopilot::ResetForTests({});
        // Starts with an empty list, just the terminator; tests that need arenas write their own.
        arenas({-1});
    }
    // The caller supplies the closing -1. Words beyond a shorter new list keep their old values,
    // so only that terminator marks where the list ends.
    void arenas(const std::vector<int32_t>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            Put<int32_t>(ARENA_LIST + 4 * static_cast<uint32_t>(i), list[i]);
        }
    }
    // A start as the link parses one from its key=value words.
    static StartRequest start(const std::string& mode, const std::string& rounds = "3",
                              const std::string& traps = "1") {
        StartRequest request;
        request.mode = mode;
        // Turns a number of rounds into the wins needed: "5" gives 3, "3" gives 2, and both "1"
        // and "0" give 1.
        request.rounds = launcher_link::RoundsToWin(rounds);
        // Only the exact text "0" switches the traps off, so "no" leaves them on.
        request.traps = traps != "0";
        return request;
    }
};

// Which modes a netplay player picks by hand in, and with costume flags.
TEST_F(MatchSetupTest, AStartsRequestPicksByHandInTheFightModesOnline) {
    // "versus" has the same number 7 as "quorl" and "sparring" but neither flag, so the number
    // alone does not decide how picks are made.
    const start_requests::ModeRow rows[] = {
        {"quorl", 7, true, true},   {"sparring", 7, true, true}, {"chess", 8, true, false},
        {"puzzle", 9, true, false}, {"versus", 7, false, false}, {"practice", 11, false, false},
    };
    start_requests::ExpectStartRequests(rows);
}

// The words checked are wins at +0x24, round time at +0x2C, blood at +0x34 and traps at +0x38. In
// sparring the time word is 95, which the log reports as "none".
TEST_F(MatchSetupTest, TheStartWritesTheOptionsFromRoundsTrapsAndMode) {
    struct Case {
        const char* mode;
        const char* rounds;
        const char* traps;
        uint32_t wins, round_time, traps_word;
        const char* line;
    };
    const Case cases[] = {
        {"quorl", "5", "1", 3, 60, 1, "4 link: round time 60 s, blood 3, death traps on"},
        {"quorl", "1", "0", 1, 60, 0, "4 link: round time 60 s, blood 3, death traps off"},
        {"quorl", "0", "no", 1, 60, 1, "4 link: round time 60 s, blood 3, death traps on"},
        {"sparring", "3", "1", 2, 95, 1, "4 link: round time none, blood 3, death traps on"},
    };
    for (const Case& c : cases) {
        LogLines log;
        EXPECT_FALSE(GameAdapter::ApplyStart(start(c.mode, c.rounds, c.traps))); // not held
        EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x24), c.wins) << c.rounds;
        EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x2C), c.round_time) << c.mode;
        EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x34), 3u);
        EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x38), c.traps_word) << c.traps;
        // Comparing with a one-element vector also fails if a start logs the line twice.
        EXPECT_EQ(log.starting("link: round time"), std::vector<std::string>{c.line});
    }
}

// A stage number selects the last place where that arena occurs: 7 in {3, 7, 5, 7} gives place 3.
// Otherwise the place is the seed modulo the number of arenas, without the -1: 10 gives 2 with
// four arenas and 1 with three.
TEST_F(MatchSetupTest, TheArenaPlaceComesFromTheSeedOrTheLastPlaceOfTheStage) {
    struct Case {
        std::vector<int32_t> list;
        uint32_t seed;
        const char* stage;
        uint32_t place; // 0xFFFF: nothing written
    };
    const Case cases[] = {
        {{3, 7, 5, 7, -1}, 0, "7", 3},
        {{3, 7, 5, 7, -1}, 10, "", 2},
        {{3, 7, 5, 7, -1}, 10, "9", 2},         // not on the list: the seed's place
        {{3, 7, 5, 7, -1}, 10, "5th", 2},       // leading digits only
        {{0, 7, 5, -1}, 10, "Quarry", 1},       // no digits: the seed's place, not arena 0
        {{3, 7, 5, 7, -1}, 0, "4294967303", 0}, // 2^32 + 7 does not wrap to 7
        {{-1}, 10, "7", 0xFFFF},
    };
    for (const Case& c : cases) {
        arenas(c.list);
        // A marker that is no valid place, so the empty list can show that nothing was written.
        Put<uint32_t>(ARENA_PLACE, 0xFFFF);
        StartRequest request = start("quorl");
        request.seed = c.seed;
        request.stage = c.stage;
        GameAdapter::ApplyStart(request);
        EXPECT_EQ(Get<uint32_t>(ARENA_PLACE), c.place) << c.seed << " " << c.stage;
    }
}

TEST_F(MatchSetupTest, OptionHooksRewriteTheOptionsAndTheTrapsHookAnswersAloneAfterAStart) {
    // The fake answers 7, a value that tells the game's own answer from the hook's 0 or 1.
    fixture::SetFake(0x001BF070,
                     [](X86Context& context, uint8_t*) { guest::Return(context, 7, 0); });
    EXPECT_EQ(guest.callHook(sub_001BF070, {}, Pops::AtOnce()), 7u);
    guest.callHook(sub_001B4640, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x34), 0u); // no start yet: the game's options stand
    GameAdapter::ApplyStart(start("quorl", "3", "0"));
    // ApplyStart has already written the 3, so the word is cleared to make the hook's own write
    // visible. The same is done before the next hook.
    Put<uint32_t>(OPTIONS + 0x34, 0);
    guest.callHook(sub_001B4640, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x34), 3u);
    Put<uint32_t>(OPTIONS + 0x34, 0);
    // This hook gets the block's address as an argument and must leave any block other than the
    // game's options alone.
    guest.callHook(sub_001B3DC0, {0x00123000}, Pops::Forwarded(0)); // another block
    EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x34), 0u);
    guest.callHook(sub_001B3DC0, {OPTIONS}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(OPTIONS + 0x34), 3u);
    const uint32_t calls = fixture::Calls(0x001BF070);
    EXPECT_EQ(guest.callHook(sub_001BF070, {}, Pops::AtOnce()), 0u);
    // An unchanged count proves that the 0 came from the started match's traps setting and not
    // from the game's function.
    EXPECT_EQ(fixture::Calls(0x001BF070), calls);
}

// The seed decides whose arena counts: 0x80 takes P2's 12 and 0x7F takes P1's 9. A pick missing
// from the list gives way to the other player's, so 30 yields 9, and two missing picks yield -1.
// The result must not depend on the local side, or the two runtimes would load different arenas.
TEST_F(MatchSetupTest, MirroredPicksChooseTheSameArenaOnBothSides) {
    arenas({4, 9, 12, -1});
    struct Case {
        uint32_t seed;
        int32_t p1_arena, p2_arena;
        int32_t chosen;
    };
    const Case cases[] = {
        {0x80, 9, 12, 12},
        {0x7F, 9, 12, 9},
        {0x80, 9, 30, 9},
        {0x80, 30, 31, -1},
    };
    for (const Case& c : cases) {
        // Both runtimes of a match: each has the same two picks, seen from its own side.
        for (const int side : {0, 1}) {
            StartRequest request = start("quorl");
            request.online = true;
            request.side = side;
            request.seed = c.seed;
            GameAdapter::ApplyStart(request);
            // A pick holds character, colours and arena, in that order.
            autopilot::a::Own().sides[0].pick = {11, 0, c.p1_arena};
            autopilot::a::Own().sides[1].pick = {14, 2, c.p2_arena};
            Put<uint32_t>(P1 + 0x54, 11);
            // Deliberately not P2's picked 14, so the checks below show that the hook put the pick
            // into the record.
            Put<uint32_t>(P2 + 0x54, 20);
            guest.callHook(sub_000834C0, {}, Pops::Forwarded(0));
            EXPECT_EQ(Get<int32_t>(ARENA_CHOICE), c.chosen) << c.seed << " side " << side;
            EXPECT_EQ(Get<uint32_t>(P2 + 0x54), 14u);
            EXPECT_EQ(Get<uint32_t>(P2 + 0x14), 2u);
        }
    }
}

// With both players on character 5 in colours 1, P2 moves to colours 3. The second call finds 1
// and 3 and changes nothing, so repeated calls do not flip the colours back.
TEST_F(MatchSetupTest, TheSameCharacterInTheSameColoursGivesP2TheOtherColours) {
    Put<uint32_t>(P1 + 0x54, 5);
    Put<uint32_t>(P2 + 0x54, 5);
    Put<uint32_t>(P1 + 0x14, 1);
    Put<uint32_t>(P2 + 0x14, 1);
    guest.callHook(sub_000834C0, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(P2 + 0x14), 3u);
    guest.callHook(sub_000834C0, {}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(P2 + 0x14), 3u); // colours differ now
}

TEST_F(MatchSetupTest, TheMatchResultFollowsTheModeWord) {
    // NoteArenaChoice remembers this 40 as the puzzle's stamp. A puzzle result counts only once
    // summary word 4 differs from it, which keeps an old result from deciding the new match.
    Put<uint32_t>(0x00620324, 40);
    GameAdapter::NoteArenaChoice(start("puzzle"));
    struct Case {
        const char* mode;
        std::vector<uint32_t> words; // summary words 0 to 5
        int wins;
        bool decided;
        int winner, p1, p2;
    };
    // Chess is decided when word 2 is 12, and word 3 tells the winner: 0 for P1, 5 for P2. A
    // puzzle needs 6 in word 2, a new stamp and a winner in word 5, where 2 means P2 and 3 decides
    // nothing. Fights take the wins from words 0 and 1 and end when one reaches the required
    // number.
    const Case cases[] = {
        {"chess", {0, 0, 12, 0}, 1, true, 1, 1, 0},
        {"chess", {0, 0, 12, 5}, 1, true, 2, 0, 1},
        {"chess", {0, 0, 9, 0}, 1, false, 0, 0, 0},
        {"puzzle", {0, 0, 6, 0, 41, 2}, 1, true, 2, 0, 1},
        {"puzzle", {0, 0, 6, 0, 40, 2}, 1, false, 0, 0, 0}, // the stamp did not change
        {"puzzle", {0, 0, 6, 0, 41, 3}, 1, false, 0, 0, 0},
        {"quorl", {2, 1}, 2, true, 1, 2, 1},
        {"quorl", {1, 2}, 2, true, 2, 1, 2},
        {"quorl", {1, 1}, 2, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        MatchSummary summary;
        for (size_t i = 0; i < c.words.size(); ++i) {
            summary.words[i] = c.words[i];
        }
        // Starting from -1 shows that all three outputs are written even when the match is
        // undecided.
        int winner = -1, p1 = -1, p2 = -1;
        EXPECT_EQ(GameAdapter::ReadMatchResult(start(c.mode), summary, c.wins, winner, p1, p2),
                  c.decided)
            << c.mode;
        EXPECT_EQ(winner, c.winner) << c.mode;
        EXPECT_EQ(p1, c.p1) << c.mode;
        EXPECT_EQ(p2, c.p2) << c.mode;
    }
}

TEST_F(MatchSetupTest, MatchCharactersAreTheRecordsBelow40) {
    int32_t characters[2];
    int64_t extras[2];
    EXPECT_FALSE(GameAdapter::ReadMatchCharacters(start("chess"), characters, extras));
    Put<uint32_t>(P1 + 0x54, 3);
    Put<uint32_t>(P2 + 0x54, 39);
    // Asserted because the arrays are uninitialised until a read succeeds. 39 is the highest
    // character accepted; 40 is refused below.
    ASSERT_TRUE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, extras));
    EXPECT_EQ(characters[1], 39);
    EXPECT_EQ(extras[0], -1); // no arena choice happened
    Put<uint32_t>(P2 + 0x54, 40);
    EXPECT_FALSE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, extras));
}

// A chess rematch away from the main menu first heads there (ToMenu), and one already there goes
// on to Settle. The fight rematch goes to Select although the state word still names the main
// menu.
TEST_F(MatchSetupTest, AChessRematchGoesThroughTheMenusAndAFightRematchReselects) {
    Put<uint32_t>(game::ACTIVE_STATE_WORD, 0x00179A60);
    GameAdapter::ApplyRematch(start("chess"));
    EXPECT_EQ(autopilot::CurrentPhase(), static_cast<int32_t>(autopilot::Phase::ToMenu));
    Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    GameAdapter::ApplyRematch(start("chess"));
    EXPECT_EQ(autopilot::CurrentPhase(), static_cast<int32_t>(autopilot::Phase::Settle));
    GameAdapter::ApplyRematch(start("quorl"));
    EXPECT_EQ(autopilot::CurrentPhase(), static_cast<int32_t>(autopilot::Phase::Select));
}

TEST_F(MatchSetupTest, BackToTheMainMenuSwitchesTheGamesState) {
    // Static because the fake is a lambda without captures and can only reach variables of static
    // storage. Cleared since the contents would survive a repeated run in the same process.
    static std::vector<uint32_t> args;
    args.clear();
    fixture::SetFake(0x000E0190, [](X86Context& context, uint8_t*) {
        args = {guest::Arg(context, 0), guest::Arg(context, 1)};
        guest::Pop(context, 0);
    });
    GameAdapter::BackToMainMenu(guest.context);
    EXPECT_EQ(args, (std::vector<uint32_t>{6, 0x000E3770}));
}

// The fake always answers 0, so the later 1 must come from the hook, although the game's function
// still runs each time.
TEST_F(MatchSetupTest, EveryMoveIsOpenOnceContentIsUnlocked) {
    fixture::SetFake(0x00170240,
                     [](X86Context& context, uint8_t*) { guest::Return(context, 0, 0); });
    EXPECT_EQ(guest.callHook(sub_00170240, {0, 0x12}, Pops::Forwarded(0)), 0u);
    autopilot::a::UnlockAll();
    LogLines log;
    EXPECT_EQ(guest.callHook(sub_00170240, {0, 0x12}, Pops::Forwarded(0)), 1u);
    EXPECT_EQ(guest.callHook(sub_00170240, {0, 0x12}, Pops::Forwarded(0)), 1u);
    // Two calls were opened but only one line is logged, so the message does not repeat with every
    // call.
    EXPECT_EQ(log.starting("moves: Velkan's move").size(), 1u);
    EXPECT_EQ(Get<uint32_t>(0x003F8FF0), 0xFFFFFFFFu);
}

} // namespace
