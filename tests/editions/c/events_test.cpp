/*
 * Calls edition C's event hooks with chosen arguments and return addresses, then checks what game
 * and GameAdapter report about matches, race loads, menu actions and the select screen. The
 * fixture puts fakes behind the join, menu action and mode write functions, so a forwarded call is
 * recorded or carried out there. The event counters run on from test to test, so the tests read
 * them first and expect a difference. The menu action override is shared as well and is taken back
 * after each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "editions/c/events.h"
#include "editions/c/game_state.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/c/race_fixture.h"

extern "C" {
void sub_00258FF0(X86Context&, uint8_t*);
void sub_000983A0(X86Context&, uint8_t*);
void sub_001D9530(X86Context&, uint8_t*);
void sub_001DDDA0(X86Context&, uint8_t*);
void sub_0019CA30(X86Context&, uint8_t*);
}

namespace {

using edition_c::EditionCTest;
using edition_c::PopWords;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

constexpr uint32_t MODE_WRITE = 0x00258FF0;
constexpr uint32_t MENU_ACTION = 0x001D9530;
constexpr uint32_t PLAYER_JOIN = 0x001F8C00;
constexpr uint32_t RACE_LOAD_CALLER = 0x000E47E8;
constexpr uint32_t SELECT_SCREEN_KIND = 0x005025B0;

// The match-setup list's calls, over the whole program (the list only grows).
uint32_t g_setups = 0;
void countSetup(X86Context&) {
    ++g_setups;
}

// The player records the join function was called with, and the action the game received.
std::vector<uint32_t> g_joined;
// Not cleared between tests: it holds the action of the latest forwarded call.
uint32_t g_action = 0;

// Records joins and menu actions, and lets mode writes reach the mode word.
class EditionCEvents : public EditionCTest {
protected:
    void SetUp() override {
        // The base set-up resets the fakes, so it has to run before any are set here.
        EditionCTest::SetUp();
        // SetUp runs for each test but the static is initialised once, so countSetup is added a
        // single time. Added again by each test, it would count one setup several times over.
        static const bool registered = (GameAdapter::AddMatchSetupHook(countSetup), true);
        (void)registered;
        g_joined.clear();
        fixture::SetFake(PLAYER_JOIN, [](X86Context& context, uint8_t*) {
            g_joined.push_back(guest::Arg(context, 0));
            EXPECT_EQ(guest::Arg(context, 1), 1u);
            guest::Pop(context, 0);
        });
        fixture::SetFake(MENU_ACTION, [](X86Context& context, uint8_t*) {
            g_action = guest::Arg(context, 1);
            guest::Pop(context, 2);
        });
        // Does the game's own write, so that a test can read the new mode back after the hook has
        // forwarded.
        fixture::SetFake(MODE_WRITE, [](X86Context& context, uint8_t*) {
            Put(game::MODE_WORD, guest::Arg(context, 0));
            guest::Pop(context, 1);
        });
    }
    void TearDown() override {
        // -1 stands for no override. A target left in place would redirect the actions of the next
        // test.
        game::SetMenuActionOverride(-1);
        EditionCTest::TearDown();
    }
    void menuAction(uint32_t player, uint32_t action) {
        guest.callHook(sub_001D9530, {player, action}, Pops::Forwarded(2));
    }
};

// Once versus is noted as the match's mode, the match counts as left in two ways: another mode, or
// one of the select and menu states. The last case keeps the fight's state and is left through its
// mode alone.
TEST_F(EditionCEvents, TheMatchIsLeftAtTheSelectScreensAndTheMainMenu) {
    Put(game::MODE_WORD, game::MODE_VERSUS);
    Put(game::ACTIVE_STATE_WORD, 0x00098000u);
    GameAdapter::NoteMatchMode();
    EXPECT_FALSE(GameAdapter::MatchLeft());
    struct Case {
        uint32_t mode, state;
        bool left;
    };
    const Case cases[] = {
        {game::MODE_VERSUS, game::CHARACTER_SELECT_STATE, true},
        {game::MODE_VERSUS, game::KART_SELECT_STATE, true},
        {game::MODE_VERSUS, game::MAIN_MENU_STATE, true},
        {game::MODE_VERSUS, 0x001C4FEE, false},
        {game::MODE_KART_RACE, 0x00098000, true},
    };
    for (const Case& c : cases) {
        Put(game::MODE_WORD, c.mode);
        Put(game::ACTIVE_STATE_WORD, c.state);
        EXPECT_EQ(GameAdapter::MatchLeft(), c.left) << std::hex << c.mode << " " << c.state;
    }
}

// A write of the race mode is a race load only when it returns to RACE_LOAD_CALLER. It then adds
// one load and runs the setup list once.
TEST_F(EditionCEvents, ARaceLoadCountsAndRunsTheMatchSetupList) {
    const uint32_t loads = game::RaceLoads();
    const uint32_t setups = g_setups;
    guest.callHook(sub_00258FF0, {game::MODE_KART_RACE}, Pops::Forwarded(1), RACE_LOAD_CALLER);
    EXPECT_EQ(game::RaceLoads(), loads + 1);
    EXPECT_EQ(g_setups, setups + 1);
    EXPECT_EQ(Get<uint32_t>(game::MODE_WORD), game::MODE_KART_RACE);
    // A mode write from anywhere else is not a race load.
    guest.callHook(sub_00258FF0, {game::MODE_VERSUS}, Pops::Forwarded(1), 0x000E4000);
    EXPECT_EQ(game::RaceLoads(), loads + 1);
    EXPECT_EQ(g_setups, setups + 1);
    // A fight setup runs the list too and counts, with its frame.
    const uint32_t fights = game::FightSetups();
    guest.callHook(sub_000983A0, {}, Pops::Forwarded(0));
    EXPECT_EQ(game::FightSetups(), fights + 1);
    // Two runs since the start of the test: the race load and this fight setup. The versus write
    // between them added none.
    EXPECT_EQ(g_setups, setups + 2);
    EXPECT_EQ(game::LastFightSetupFrame(), game::FrameCounter());
}

// With 9 as the target, action 6 becomes 9 and only the first player record joins. Action 3 goes
// through unchanged and joins nobody, so only some actions are redirected.
TEST_F(EditionCEvents, TargetNineJoinsOnlyPlayerOne) {
    game::SetMenuActionOverride(9);
    menuAction(0, 6);
    EXPECT_EQ(g_action, 9u);
    EXPECT_EQ(g_joined, std::vector<uint32_t>{game::PLAYER_RECORDS[0]});
    // The target itself is not redirected, and still joins.
    g_joined.clear();
    menuAction(0, 9);
    EXPECT_EQ(g_action, 9u);
    EXPECT_EQ(g_joined, std::vector<uint32_t>{game::PLAYER_RECORDS[0]});
    // Other actions pass.
    g_joined.clear();
    menuAction(1, 3);
    EXPECT_EQ(g_action, 3u);
    EXPECT_TRUE(g_joined.empty());
}

// Actions are counted with or without a target: three calls, three more on the counter.
TEST_F(EditionCEvents, WithoutATargetMenuActionsPassAndNobodyJoins) {
    const uint32_t actions = game::MenuActions();
    for (uint32_t action : {5u, 6u, 9u}) {
        menuAction(0, action);
        EXPECT_EQ(g_action, action);
    }
    EXPECT_TRUE(g_joined.empty());
    EXPECT_EQ(game::MenuActions(), actions + 3);
}

// The hook's first argument decides whether a construction is the select screen's, and its third
// is the block that is kept.
TEST_F(EditionCEvents, AStateSwitchClearsTheSelectScreen) {
    const uint32_t screen = Contiguous(0x80);
    guest.callHook(sub_001DDDA0, {SELECT_SCREEN_KIND, 0, screen}, Pops::Forwarded(0));
    EXPECT_EQ(game::SelectScreen(), screen);
    // Another screen's construction leaves it.
    guest.callHook(sub_001DDDA0, {0x00502000, 0, 0x1234}, Pops::Forwarded(0));
    EXPECT_EQ(game::SelectScreen(), screen);
    const uint32_t switches = game::StateSwitches();
    guest.callHook(sub_0019CA30, {3, game::MAIN_MENU_STATE}, Pops::Forwarded(0));
    // Any further read of the select screen now has no block to go to, as the switch has put it to
    // 0.
    EXPECT_EQ(game::SelectScreen(), 0u);
    EXPECT_EQ(GameAdapter::StateSwitches(), switches + 1);
}

TEST_F(EditionCEvents, TheSelectScreenIsReadOnlyWhereItIsCommitted) {
    // The object's first page ends 0x30 bytes in: fields beyond it are not read.
    constexpr uint32_t OBJECT = 0x00600FD0;
    Commit(0x00600000, 0x1000);
    Put(OBJECT + 0x28, 0x77u);
    guest.callHook(sub_001DDDA0, {SELECT_SCREEN_KIND, 0, OBJECT}, Pops::Forwarded(0));
    // Starts at a value other than the 0x77 stored, so the check shows that the read filled it.
    uint32_t value = 1;
    EXPECT_TRUE(game::ReadSelectScreen(0x28, value));
    EXPECT_EQ(value, 0x77u);
    for (uint32_t offset : {0x2Cu, 0x30u, 0x44u, 120u}) {
        EXPECT_EQ(game::ReadSelectScreen(offset, value), offset == 0x2C) << offset;
    }
    EXPECT_FALSE(game::ReadSelectScreen(0x30, value));
    // A refused read puts the value to 0 instead of leaving the old one.
    EXPECT_EQ(value, 0u);
}

} // namespace
