/*
 * Tests how a start or rematch request becomes game state: the arena chosen from the seed, the
 * rounds and round time, the result and characters read back, and the peer's picks put into the
 * game when the select screen hands over. SetUp commits the guest pages these words live in and
 * resets the autopilot, the forced arena and the peer's picks, which are held outside the fixture
 * object. The last two tests drive the autopilot through MenuSimulator and must bring it to its
 * hold point before ApplyStart can succeed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "editions/b/match_setup.h"
#include "host/clock/clock.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/session.h"
#include "runtime/netplay/wire.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/editions/b/menu_simulator.h"
#include "tests/editions/start_requests.h"

extern "C" {
void sub_0010D250(X86Context&, uint8_t*);
void sub_0010D2B0(X86Context&, uint8_t*);
}

namespace {

using edition_b::LogLines;
using guesttest::Pops;

constexpr uint32_t ROUNDS = 0x0031FD18, ROUND_TIME = 0x0031FD1C, BONUS_GAMES = 0x0031FD20;
// Given to callHook as the place the call comes from. The hand-over hook acts on this one; the
// hand-over test also calls it without and expects no change.
constexpr uint32_t FROM_SELECT_SCREEN = 0x0010C700;

class EditionBMatchSetupTest : public edition_b::EditionBTest {
protected:
    void SetUp() override {
        // The manual clock outlives a single test, so it is installed only if an earlier test has
        // not done so. MenuSimulator moves it on by one frame at a time.
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionBTest::SetUp();
        Commit(0x0024D000, 0x1000); // the arena list
        Commit(0x00243000, 0x4000);
        Commit(0x00274000, 0x1000); // the ascending arena list
        edition_b::ResetMatchSetupForTests();
        autopilot::ResetForTests({});
        game::SetForcedArena(-1);
        netplay::EmptyPicks();
        // The -1 ends the list. Arena 30 is on it but lies above 24, which leaves 3, 5 and 9 for
        // the seed to choose from.
        arenaList({3, 30, 5, 9, -1});
    }
    void TearDown() override {
        game::SetForcedArena(-1);
        EditionBTest::TearDown();
    }
    // Writes just the entries given, so the caller has to supply the closing -1. Entries of a
    // longer, earlier list stay in memory behind it.
    static void arenaList(const std::vector<int32_t>& arenas) {
        for (size_t i = 0; i < arenas.size(); ++i) {
            guesttest::Put<int32_t>(edition_b::ARENA_LIST + 4 * static_cast<uint32_t>(i),
                                    arenas[i]);
        }
    }
    static StartRequest start(const char* mode, int32_t rounds = 2) {
        StartRequest request;
        request.mode = mode;
        request.rounds = rounds;
        return request;
    }
};

// Which modes a netplay player picks by hand in, and with costume flags.
TEST_F(EditionBMatchSetupTest, AStartsRequestPicksByHandInTheFightModesOnline) {
    const start_requests::ModeRow rows[] = {
        {"quorl", 1, true, true},
        {"sparring", 1, true, true},
        {"versus", 1, false, false},
        {"practice", 6, false, false},
    };
    start_requests::ExpectStartRequests(rows);
}

TEST_F(EditionBMatchSetupTest, TheSeedChoosesAmongTheArenasBelowTwentyFive) {
    struct Case {
        uint32_t seed;
        const char* stage;
        int32_t arena;
        bool stage_line;
    };
    // The seed modulo the number of candidates is the index: 7 % 3 = 1 gives arena 5 and 9 % 3 = 0
    // gives arena 3. A stage text overrides this only if the whole of it reads as a candidate's
    // number, so "09" is 9 while "9x" falls back to the seed.
    const Case cases[] = {
        {7, "", 5, false}, // candidates 3, 5, 9: index 1
        {9, "", 3, false},   {7, "9", 9, false},
        {7, "09", 9, false}, {7, "12", 5, true}, // not a candidate: the seed's
        {7, "30", 5, true},                      // on the list, but past 24
        {7, "9x", 5, true},  {7, "-3", 5, true},
    };
    for (const Case& c : cases) {
        LogLines log;
        arena::FromSeed(c.seed, c.stage);
        EXPECT_EQ(game::ForcedArena(), c.arena) << c.seed << " " << c.stage;
        EXPECT_EQ(log.starting("link: stage").size(), c.stage_line ? 1u : 0u) << c.stage;
        if (c.stage_line) {
            EXPECT_EQ(log.starting("link: stage")[0],
                      "2 link: stage " + std::string(c.stage) +
                          " is not on the arena list, the seed's arena instead");
        }
        // The arena line is expected in every case, also after a stage was turned down, and it
        // counts the candidates, not the four entries of the list.
        EXPECT_EQ(log.starting("link: arena").back(), "4 link: arena " + std::to_string(c.arena) +
                                                          " (seed " + std::to_string(c.seed) +
                                                          ", 3 on the list)");
    }
}

TEST_F(EditionBMatchSetupTest, TheTestArenaStandsInForAnEmptyStageAndAnEmptyListForcesNothing) {
    ::setenv("TQKO_TEST_ARENA", "9", 1);
    // Seed 7 alone would give arena 5, so the 9 can only come from the variable. A stage that is
    // not empty goes before it, as the 3 below shows.
    arena::FromSeed(7, "");
    EXPECT_EQ(game::ForcedArena(), 9);
    arena::FromSeed(7, "3");
    EXPECT_EQ(game::ForcedArena(), 3);
    ::unsetenv("TQKO_TEST_ARENA");
    game::SetForcedArena(-1);
    // With the end mark first there are no candidates, so there is no count to divide the seed by
    // and the forced arena stays at -1.
    arenaList({-1});
    arena::FromSeed(7, "");
    EXPECT_EQ(game::ForcedArena(), -1);
}

TEST_F(EditionBMatchSetupTest, SparringKeepsTheRoundTimeForTheNextOtherStart) {
    // The 0 is run as well because a saved time of 0 has to be restored like any other. If 0 were
    // taken to mean that nothing was saved, the 99 written below would remain.
    for (const uint32_t game_time : {60u, 0u}) {
        SCOPED_TRACE(game_time);
        Put<uint32_t>(ROUND_TIME, game_time);
        Put<uint32_t>(ROUNDS, 9);
        // The answer is false, yet the round time and bonus games are already written. Zero rounds
        // in the request leaves the game's own 9 in place.
        EXPECT_FALSE(GameAdapter::ApplyStart(start("sparring", 0))); // not at the hold point
        EXPECT_EQ(Get<uint32_t>(ROUND_TIME), 0u);
        EXPECT_EQ(Get<uint32_t>(ROUNDS), 9u); // no wins given
        EXPECT_EQ(Get<uint32_t>(BONUS_GAMES), 11u);
        // The round time is already 0 when these two calls run. Saving it again would replace the
        // 60 kept by the first start.
        GameAdapter::ApplyRematch(start("sparring"));
        GameAdapter::ApplyStart(start("sparring")); // a second one keeps the first's time
        EXPECT_EQ(Get<uint32_t>(ROUNDS), 2u);
        Put<uint32_t>(ROUND_TIME, 99);
        GameAdapter::ApplyStart(start("quorl"));
        EXPECT_EQ(Get<uint32_t>(ROUND_TIME), game_time);
        // The restore above used up the saved time, so a second start in another mode must leave
        // this 45 alone.
        Put<uint32_t>(ROUND_TIME, 45);
        GameAdapter::ApplyStart(start("quorl")); // nothing saved any more
        EXPECT_EQ(Get<uint32_t>(ROUND_TIME), 45u);
    }
}

TEST_F(EditionBMatchSetupTest, TheResultAndTheCharacters) {
    struct Case {
        uint32_t p1, p2;
        int rounds_to_win;
        int winner;
        bool decided;
    };
    // A side has won once its count reaches rounds_to_win, and player 1 goes first when both have,
    // as in the first row. An undecided match gives winner 0, not the -1 the variable starts with.
    const Case cases[] = {
        {2, 2, 2, 1, true},
        {1, 1, 2, 0, false},
        {0, 3, 2, 2, true},
        {0xFFFFFFFF, 0, 0, 2, true}, // signed: P1's -1 is below 0 wins
    };
    for (const Case& c : cases) {
        MatchSummary summary;
        summary.words[0] = c.p1;
        summary.words[1] = c.p2;
        int winner = -1, p1 = -1, p2 = -1;
        EXPECT_EQ(
            GameAdapter::ReadMatchResult(start("quorl"), summary, c.rounds_to_win, winner, p1, p2),
            c.decided);
        EXPECT_EQ(winner, c.winner) << c.p1 << " " << c.p2;
        EXPECT_EQ(p1, static_cast<int32_t>(c.p1));
        EXPECT_EQ(p2, static_cast<int32_t>(c.p2));
    }
    Put<uint32_t>(game::CHARACTERS[0], 24);
    Put<uint32_t>(game::CHARACTERS[1], 3);
    int32_t characters[2] = {};
    int64_t costumes[2] = {0, 0};
    // 24 is not accepted as a character while 23 is. The numbers are filled in even when the
    // answer is false, and a costume is -1 as long as no hand-over has recorded one.
    EXPECT_FALSE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, costumes));
    EXPECT_EQ(characters[0], 24);
    EXPECT_EQ(characters[1], 3);
    EXPECT_EQ(costumes[0], -1);
    EXPECT_EQ(costumes[1], -1);
    Put<uint32_t>(game::CHARACTERS[0], 23);
    EXPECT_TRUE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, costumes));
}

// The peer's picks as the session's receive path takes them.
void receivePicks(const std::vector<uint32_t>& words) {
    netplay::Message message;
    netplay::BuildPicks(message, 1, 0, words);
    netplay::Dispatch(message.data, static_cast<size_t>(message.length));
}

TEST_F(EditionBMatchSetupTest, TheHandOverPutsThePicksAndTheAgreedArenaIntoTheGame) {
    // The ascending list: 1, 12, 14, 20, then 0 ends it.
    const int32_t ascending[4] = {1, 12, 14, 20};
    // The offsets come to 0, 12, 24 and 36. The 0 that ends the list is not written here, so the
    // committed page has to hold it already.
    for (uint32_t i = 0; i < 4; ++i) {
        Put<int32_t>(edition_b::ASCENDING_ARENAS + 24 * (i / 2) + 12 * (i % 2), ascending[i]);
    }
    edition_b::PutController(0, 1, 1);
    edition_b::PutController(1, 1, 1);
    game::Counters().main_menu_visits.store(0);
    game::Counters().menu_confirms.store(0);
    game::Counters().fight_setups.store(0);
    edition_b::MenuSimulator game(guest, autopilot::Step);
    // The simulated select screen ignores presses from here on, so the characters and select
    // states change only where the test or the hooks write them.
    game.frozen = true;
    autopilot::Go();
    ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
    StartRequest quorl = start("quorl");
    quorl.online = true;
    quorl.side = 0;
    ASSERT_TRUE(GameAdapter::ApplyStart(quorl)); // both players pick by hand
    ASSERT_TRUE(game.runUntil([] { return autopilot::CurrentPhase() == 5; }, 20));
    // Calls from outside the select screen's handler change nothing.
    Put<uint32_t>(game::CHARACTERS[0], 4);
    Put<uint32_t>(game::CHARACTERS[1], 6);
    game::SetForcedArena(-1);
    guest.callHook(sub_0010D2B0, {}, Pops::Forwarded(0));
    int32_t characters[2];
    int64_t costumes[2];
    GameAdapter::ReadMatchCharacters(quorl, characters, costumes);
    EXPECT_EQ(costumes[0], -1);
    EXPECT_EQ(game::ForcedArena(), -1);
    struct Case {
        uint32_t seed;
        int32_t p1_arena, p2_arena;
        int32_t forced;
    };
    // An arena counts if it is on either list: 3 is on the arena list, 12 on the ascending one.
    // When both count, 0x80 has bit 7 set and takes player 2's, while 0x7F has it clear and takes
    // player 1's. When just one counts it is used whatever the bit says.
    const Case cases[] = {
        {0x80, 3, 12, 12}, // both count: bit 7 of the seed takes P2's
        {0x7F, 3, 12, 3},
        {0x80, 3, 13, 3},   // on neither list
        {0x80, 26, -1, -1}, // neither counts: the seed's own arena stays forced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        quorl.seed = c.seed;
        GameAdapter::ApplyRematch(quorl);
        // Read before the hand-over, since the last case expects this same arena to be still
        // forced afterwards.
        const int32_t seeds_arena = game::ForcedArena();
        Put<uint32_t>(game::PLAYER_STATES[0], 3);
        Put<uint32_t>(game::CHARACTERS[0], 17);
        Put<uint32_t>(game::SELECT_ARENA_WORD, static_cast<uint32_t>(c.p1_arena));
        Put<uint32_t>(edition_b::COSTUMES, 0x201);
        // The peer's words start with its character, 5, and end with its arena. They arrive before
        // the frames below, which give the autopilot time to act on both players' picks.
        receivePicks({5, 0x100, static_cast<uint32_t>(c.p2_arena)});
        game.run(2);
        // A wrong character on purpose: the 5 expected after the hook must come from the peer's
        // picks and not from what the game held.
        Put<uint32_t>(game::CHARACTERS[1], 6);
        guest.callHook(sub_0010D2B0, {}, Pops::Forwarded(0), FROM_SELECT_SCREEN);
        EXPECT_EQ(Get<uint32_t>(game::CHARACTERS[1]), 5u);
        EXPECT_EQ(game::ForcedArena(), c.forced < 0 ? seeds_arena : c.forced);
        ASSERT_TRUE(GameAdapter::ReadMatchCharacters(quorl, characters, costumes));
        EXPECT_EQ(costumes[0], 0x201); // the costume words as the hand-over found them
    }
}

TEST_F(EditionBMatchSetupTest, TheSelectInputIsKeptAwayWhileTheAutopilotOwnsTheScreen) {
    // Nothing owns the select screen yet, so the hook passes the call on and the game's function
    // is counted once.
    guest.callHook(sub_0010D250, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x0010D250), 1u);
    edition_b::MenuSimulator game(guest, autopilot::Step);
    autopilot::Go();
    game::Counters().main_menu_visits.store(0);
    ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
    StartRequest quorl = start("quorl");
    quorl.online = true;
    quorl.side = 1;
    ASSERT_TRUE(GameAdapter::ApplyStart(quorl));
    // Now the hook returns at once without reaching the game's function, so the count stays at 1.
    guest.callHook(sub_0010D250, {}, Pops::AtOnce());
    EXPECT_EQ(fixture::Calls(0x0010D250), 1u);
}

} // namespace
