/*
 * Checks the action parser, the menu-action redirect, the match-setup list, the counters and the
 * log output by calling the game's hooks over fake game functions. A fake set at a function's
 * address records in globals what the game would have received, and callHook is told how many
 * argument words the call should pop. The override and the counters outlive a test, so tests that
 * change the override end by setting it to -1, and counters are compared with their value before
 * the call. The run needs TQB_ACTION and the event log unset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/a/events.h"
#include "editions/a/game_state.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
// The number in a hook's name is the game address that SetFake and Calls take for the function
// behind it.
void sub_00083570(X86Context&, uint8_t*);
void sub_0011DD20(X86Context&, uint8_t*);
void sub_000DCE60(X86Context&, uint8_t*);
void sub_000F2850(X86Context&, uint8_t*);
void sub_0015A930(X86Context&, uint8_t*);
void sub_001BC170(X86Context&, uint8_t*);
void sub_0029B89F(X86Context&, uint8_t*);
void sub_000E0190(X86Context&, uint8_t*);
void sub_000E3770(X86Context&, uint8_t*);
void sub_0014EF20(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using edition_a::PopWords;
using guesttest::Pops;

// The prefix picks the base: "0x7" is 7, "010" is octal 8 and "11" is decimal. An unset variable
// gives -1 silently, while an empty or non-numeric text gives -1 and one error line.
TEST(EditionAEvents, ParseActionTakesAnyBaseAndRefusesNoNumber) {
    struct Case {
        const char* text;
        int32_t action;
        bool error_line;
    };
    const Case cases[] = {
        {nullptr, -1, false}, {"7", 7, false}, {"0x7", 7, false}, {"010", 8, false},
        {"11", 11, false},    {"", -1, true},  {"abc", -1, true},
    };
    for (const Case& c : cases) {
        LogLines log;
        EXPECT_EQ(events::ParseAction(c.text), c.action) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(log.starting("event: TQB_ACTION").size(), c.error_line ? 1u : 0u)
            << (c.text ? c.text : "(unset)");
        for (const std::string& line : log.starting("event: TQB_ACTION")) {
            // LogLines puts the level before the text, so the first character is the level.
            EXPECT_EQ(line[0], '3') << line;
        }
    }
}

TEST(EditionAEvents, TheOverrideIsOffWithoutTheVariable) {
    EXPECT_EQ(game::MenuActionOverride(), -1);
}

// The menu-action fake: the action the game got, and the players the redirect put in.
std::vector<uint32_t> g_actions;
std::vector<std::pair<uint32_t, uint32_t>> g_put_in;

// Argument 0 is the port, so the action is argument 1.
void menuAction(X86Context& context, uint8_t*) {
    g_actions.push_back(guest::Arg(context, 1));
    guest::Pop(context, 2);
}
void putPlayerIn(X86Context& context, uint8_t*) {
    g_put_in.emplace_back(guest::Arg(context, 0), guest::Arg(context, 1));
    guest::Return(context, 0x1234, 2);
}

// With override 7, action 6 reaches the game as 7 and both player records are put in first or last
// alike, since the two lists are separate. Override 11 puts in player 1 alone. Actions 5 and 10
// pass through unchanged.
TEST_F(EditionATest, TheMenuActionRedirectRewritesTheActionAndPutsThePlayersIn) {
    fixture::SetFake(0x0014EF20, menuAction);
    fixture::SetFake(0x0016FBC0, putPlayerIn);
    using Put = std::vector<std::pair<uint32_t, uint32_t>>;
    const Put both = {{0x00620FC4, 1}, {0x00621030, 1}};
    const Put first = {{0x00620FC4, 1}};
    struct Case {
        // Negative means off; 0 is a real action and still redirects, as the last case shows.
        int32_t override_action;
        uint32_t action;
        uint32_t game_sees;
        Put put_in;
        const char* line; // the redirect's line, or null
    };
    const Case cases[] = {
        {7, 6, 7, both, "4 event: menu action 6 redirected to 7, both players in"},
        {7, 9, 7, both, "4 event: menu action 9 redirected to 7, both players in"},
        {7, 11, 7, both, "4 event: menu action 11 redirected to 7, both players in"},
        {11, 8, 11, first, "4 event: menu action 8 redirected to 11, player 1 in"},
        {7, 5, 5, {}, nullptr}, // not an action of the select screens
        {7, 10, 10, {}, nullptr},
        {-1, 7, 7, {}, nullptr}, // override off
        {0, 6, 0, both, "4 event: menu action 6 redirected to 0, both players in"},
    };
    for (const Case& c : cases) {
        g_actions.clear();
        g_put_in.clear();
        game::SetMenuActionOverride(c.override_action);
        // The counter goes up by one per call, redirected or not.
        const uint32_t actions = game::MenuActions();
        LogLines log;
        guest.context.eax = 0;
        guest.callHook(sub_0014EF20, {1, c.action}, Pops::Forwarded(2));
        EXPECT_EQ(g_actions, std::vector<uint32_t>{c.game_sees}) << c.action;
        EXPECT_EQ(g_put_in, c.put_in) << c.action;
        EXPECT_EQ(game::MenuActions(), actions + 1);
        const std::vector<std::string> lines = log.starting("event: menu action");
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            // The message is built only when the check fails, so front() is not reached on an
            // empty list.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
    game::SetMenuActionOverride(-1);
}

// The order in which the match-setup list and the game's function ran.
std::vector<std::string> g_order;
bool g_recording = false;

// Once registered, this stays in the list for the rest of the process, so it records only while
// its own test has the flag up.
void matchSetup(X86Context&) {
    if (g_recording) {
        g_order.push_back("setup");
    }
}
void gameFunction(X86Context& context, uint8_t*) {
    g_order.push_back("game");
    guest::Pop(context, 0);
}

TEST_F(EditionATest, MatchSetupsRunTheListBeforeTheGameAndCountTheMatch) {
    // The static initialiser registers the hook once even if the test is repeated in one process;
    // a second entry would put "setup" into the order twice.
    static const bool registered = (GameAdapter::AddMatchSetupHook(matchSetup), true);
    ASSERT_TRUE(registered);
    struct Case {
        X86Func hook;
        uint32_t function;
        // How much each counter must grow: a fight setup must leave the special-match count alone,
        // and the reverse.
        uint32_t fights, specials;
    };
    const Case cases[] = {
        {sub_00083570, 0x00083570, 1, 0},
        {sub_0011DD20, 0x0011DD20, 0, 1},
        {sub_000DCE60, 0x000DCE60, 0, 1},
        {sub_000F2850, 0x000F2850, 0, 1},
    };
    for (const Case& c : cases) {
        fixture::SetFake(c.function, gameFunction);
        const uint32_t fights = game::FightSetups(), specials = game::SpecialMatchStarts();
        g_order.clear();
        g_recording = true;
        guest.callHook(c.hook, {}, Pops::Forwarded(0));
        g_recording = false;
        EXPECT_EQ(g_order, (std::vector<std::string>{"setup", "game"})) << std::hex << c.function;
        EXPECT_EQ(game::FightSetups(), fights + c.fights);
        EXPECT_EQ(game::SpecialMatchStarts(), specials + c.specials);
    }
}

TEST_F(EditionATest, CountersAndTheChessTeamRecord) {
    const uint32_t menus = game::MainMenuVisits(), switches = game::StateSwitches();
    guest.callHook(sub_000E3770, {}, Pops::Forwarded(0));
    guest.callHook(sub_000E0190, {2, 0x000E3770}, Pops::Forwarded(0));
    EXPECT_EQ(game::MainMenuVisits(), menus + 1);
    EXPECT_EQ(game::StateSwitches(), switches + 1);
    EXPECT_EQ(GameAdapter::StateSwitches(), switches + 1);

    // The record must still be 0 here. Only identifier 0x003A2840 stores the third argument, so
    // the neighbouring 0x003A2841 leaves it at 0.
    guest.callHook(sub_0015A930, {0x003A2841, 1, 0x00C0FFEE}, Pops::Forwarded(0));
    EXPECT_EQ(game::ChessTeamRecord(), 0u) << "another identifier";
    guest.callHook(sub_0015A930, {0x003A2840, 1, 0x00123450}, Pops::Forwarded(0));
    EXPECT_EQ(game::ChessTeamRecord(), 0x00123450u);
}

TEST_F(EditionATest, ModeAndMenus) {
    guesttest::Put<uint32_t>(game::MODE_WORD, 9);
    EXPECT_EQ(game::Mode(), 9u);
    struct Case {
        uint32_t state;
        bool at_menus;
    };
    // The match is exact: 0x000E3771, one above the main menu's state, is not a menu.
    const Case cases[] = {{0x000E3770, true}, {0x00179A60, true},  {0x0017A270, true},
                          {0x0017A500, true}, {0x000E3771, false}, {0, false}};
    for (const Case& c : cases) {
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, c.state);
        EXPECT_EQ(game::AtMenus(), c.at_menus) << std::hex << c.state;
    }
}

// Every hook of the events leaves the stack as the game's function does, whatever it pops.
TEST_F(EditionATest, EveryEventHookForwardsWithTheStackBalanced) {
    struct Case {
        X86Func hook;
        uint32_t function;
    };
    const Case cases[] = {
        {sub_00083570, 0x00083570}, {sub_0011DD20, 0x0011DD20}, {sub_000DCE60, 0x000DCE60},
        {sub_000F2850, 0x000F2850}, {sub_0015A930, 0x0015A930}, {sub_001BC170, 0x001BC170},
        {sub_0029B89F, 0x0029B89F}, {sub_000E0190, 0x000E0190}, {sub_000E3770, 0x000E3770},
        {sub_0014EF20, 0x0014EF20},
    };
    game::SetMenuActionOverride(7);
    for (const Case& c : cases) {
        // The fake pops no argument words on the first pass and three on the second, and the hook
        // must follow it both times. Replacing the fake does not restart its call count, hence 1
        // and then 2.
        for (const bool stdcall : {false, true}) {
            fixture::SetFake(c.function, stdcall ? PopWords<3> : PopWords<0>);
            SCOPED_TRACE(testing::Message()
                         << std::hex << c.function << (stdcall ? " stdcall" : ""));
            guest.callHook(c.hook, {0x003A2840, 7, 0x00100000}, Pops::Forwarded(stdcall ? 3 : 0));
            EXPECT_EQ(fixture::Calls(c.function), stdcall ? 2u : 1u);
        }
    }
    game::SetMenuActionOverride(-1);
}

// The redirect logs its line even without the event log, so the override must be off for this to
// hold.
TEST_F(EditionATest, WithoutTheEventLogTheHooksLogNothing) {
    LogLines log;
    for (X86Func hook : {sub_00083570, sub_0011DD20, sub_000DCE60, sub_000F2850, sub_0015A930,
                         sub_001BC170, sub_0029B89F, sub_000E0190, sub_000E3770, sub_0014EF20}) {
        guest.callHook(hook, {1, 2, 3}, Pops::Forwarded(0));
    }
    EXPECT_TRUE(log.starting("event:").empty()) << log.starting("event:").front();
}

} // namespace
