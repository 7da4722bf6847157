/*
 * Runs the edition's event hooks and adapter functions over guest words that each test writes
 * first. Fakes stand in for game functions to record their arguments, and the results are read
 * back from guest memory, counters and the log. Counters outlive a test, so they are compared with
 * their value before the call. The forced mode and arena outlive it too and are set back to -1,
 * which forces nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editions/b/events.h"
#include "editions/b/game_state.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" {
void sub_0006F680(X86Context&, uint8_t*);
void sub_000E3CC0(X86Context&, uint8_t*);
void sub_0006F570(X86Context&, uint8_t*);
void sub_000CB140(X86Context&, uint8_t*);
void sub_000E24E0(X86Context&, uint8_t*);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using edition_b::PopWords;
using guesttest::Pops;

// Words match in any case, and numbers follow C notation, so "010" is octal 8. The whole text must
// match: "versus2" gives -1 rather than 1, as do null and empty text.
TEST(EditionBEvents, ModeWordsAndNumbers) {
    const std::pair<const char*, int32_t> cases[] = {
        {nullptr, -1}, {"", -1},        {"versus", 1},   {"VERSUS", 1},
        {"Arcade", 0}, {"practice", 6}, {"sparring", 1}, {"vaultry", 7},
        {"0x7", 7},    {"010", 8},      {"versus2", -1}, {"chess", -1},
    };
    for (const auto& [word, mode] : cases) {
        EXPECT_EQ(autopilot::ModeByWord(word), mode) << (word ? word : "(unset)");
    }
}

int g_adapter_runs = 0;
void countAdapterRun(X86Context&) {
    ++g_adapter_runs;
}
// The comma expression makes the registration part of a static initializer, so it happens once,
// before the tests. Registering inside a test would add the function again on each run and spoil
// the counts.
const bool ADAPTER_HOOKED = (GameAdapter::AddMatchSetupHook(countAdapterRun), true);

// The options mode skips only the adapter list. The game's own function still runs there and the
// match count still goes up, so neither may depend on the mode.
TEST_F(EditionBTest, TheFightSetupRunsTheAdapterListOutsideTheOptionsMode) {
    const struct {
        uint32_t mode;
        int runs;
    } cases[] = {{1, 1}, {6, 1}, {game::MODE_OPTIONS, 0}};
    for (const auto& c : cases) {
        guesttest::Put<uint32_t>(game::MODE_WORD, c.mode);
        g_adapter_runs = 0;
        const uint64_t begun = GameAdapter::MatchesBegun();
        // The fake's call count runs on through the loop, so each case compares with the count
        // just before its call.
        const uint32_t calls = fixture::Calls(0x0006F680);
        guest.callHook(sub_0006F680, {}, Pops::Forwarded(0));
        EXPECT_EQ(g_adapter_runs, c.runs) << c.mode;
        EXPECT_EQ(fixture::Calls(0x0006F680), calls + 1);
        EXPECT_EQ(GameAdapter::MatchesBegun(), begun + 1) << "every fight setup counts";
    }
}

// Arena 0 is a real choice and must replace the 12 that the select screen left. Only -1 keeps the
// game's word, so a test for "nonzero" would be wrong here.
TEST_F(EditionBTest, AForcedArenaIsPutWhereTheGameTakesIt) {
    const struct {
        int32_t forced;
        uint32_t select_arena;
    } cases[] = {{0, 0}, {7, 7}, {-1, 12}};
    for (const auto& c : cases) {
        // The case before may have overwritten this word, so 12 is written again each time.
        guesttest::Put<uint32_t>(game::SELECT_ARENA_WORD, 12);
        game::SetForcedArena(c.forced);
        guest.callHook(sub_0006F570, {}, Pops::Forwarded(0));
        EXPECT_EQ(guesttest::Get<uint32_t>(game::SELECT_ARENA_WORD), c.select_arena) << c.forced;
    }
    game::SetForcedArena(-1);
}

// Arenas up to 24 are taken from the arena word. 25 is out of range, so the select screen's 9
// answers instead. With 0xFFFFFFFF the fallback is 30, also out of range, and the result is -1.
TEST_F(EditionBTest, TheCurrentArenaFallsBackToTheSelectScreensWord) {
    const struct {
        uint32_t arena, select_arena;
        int32_t current;
    } cases[] = {{3, 9, 3}, {24, 9, 24}, {25, 9, 9}, {0xFFFFFFFF, 30, -1}};
    for (const auto& c : cases) {
        guesttest::Put(game::ARENA_WORD, c.arena);
        guesttest::Put(game::SELECT_ARENA_WORD, c.select_arena);
        EXPECT_EQ(arena::CurrentArena(), c.current) << c.arena;
    }
}

std::vector<uint32_t> g_modes;
std::vector<std::pair<uint32_t, uint32_t>> g_states;
// Records the mode but does not write the game's mode word, so a redirect shows up only in
// g_modes.
void modeWrite(X86Context& context, uint8_t*) {
    g_modes.push_back(guest::Arg(context, 0));
    guest::Pop(context, 0);
}
void playerState(X86Context& context, uint8_t*) {
    g_states.emplace_back(guest::Arg(context, 0), guest::Arg(context, 1));
    guest::Pop(context, 0);
}

// Puts one page on the menu stack, at index 1 to match the depth of 1. The item words lie 28 bytes
// apart, so the item of page 2 is at PAGE_ITEMS + 56.
void showMenu(uint32_t page, uint32_t item, uint32_t confirming_player) {
    guesttest::Put<uint32_t>(game::PAGE_STACK_WORD, 1);
    guesttest::Put<uint32_t>(game::PAGE_DEPTH_WORD, 1);
    guesttest::Put<uint32_t>(game::PAGES + 4, page);
    guesttest::Put<uint32_t>(game::PAGE_ITEMS + 28 * page, item);
    guesttest::Put<uint32_t>(game::CONFIRMING_PLAYER_WORD, confirming_player);
}

// A redirect needs page 1, one of its first three items and a forced mode that leads to the select
// screen. The confirming player is then set to state 2 first and the other player after: with
// arcade confirmed by player 1 the calls are {1, 2}, {0, 0}. Versus gives both players 2. In the
// remaining cases neither fake may be called.
TEST_F(EditionBTest, AForcedModeTurnsAMainMenuConfirmIntoThatMode) {
    fixture::SetFake(0x0012FDE0, modeWrite);
    fixture::SetFake(0x0012FDF0, playerState);
    using States = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        int32_t forced;
        uint32_t page, item, confirming;
        std::vector<uint32_t> modes;
        States states;
    } cases[] = {
        {1, 1, 0, 0, {1}, {{0, 2}, {1, 2}}}, // versus: both players choose
        {0, 1, 2, 1, {0}, {{1, 2}, {0, 0}}}, // arcade by player 2: only the confirming one
        {6, 1, 1, 0, {6}, {{0, 2}, {1, 0}}},
        {2, 1, 0, 0, {}, {}}, // a mode that does not end on the select screen
        {1, 1, 3, 0, {}, {}}, // an item past the first three
        {1, 2, 0, 0, {}, {}}, // another page
        {-1, 1, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        g_modes.clear();
        g_states.clear();
        showMenu(c.page, c.item, c.confirming);
        game::SetMenuRedirect(c.forced);
        LogLines log;
        const uint32_t confirms = game::MenuConfirms();
        guest.callHook(sub_000E3CC0, {}, Pops::Forwarded(0));
        // A confirm is counted whether or not it is redirected.
        EXPECT_EQ(game::MenuConfirms(), confirms + 1);
        EXPECT_EQ(g_modes, c.modes) << c.forced << " page " << c.page << " item " << c.item;
        EXPECT_EQ(g_states, c.states) << c.forced << " page " << c.page << " item " << c.item;
        // The log line belongs to the redirect, so there is one for each recorded mode and none
        // for a plain confirm.
        EXPECT_EQ(log.starting("event: main menu item").size(), c.modes.size());
    }
    game::SetMenuRedirect(-1);
}

TEST_F(EditionBTest, AnUnusedPageStackRedirectsNothing) {
    fixture::SetFake(0x0012FDE0, modeWrite);
    g_modes.clear();
    showMenu(1, 0, 0);
    // Page 1, item 0 and mode 1 would redirect, as the first case of the test above shows. The
    // depth of 11 alone must prevent it.
    guesttest::Put<uint32_t>(game::PAGE_DEPTH_WORD, 11);
    game::SetMenuRedirect(1);
    guest.callHook(sub_000E3CC0, {}, Pops::Forwarded(0));
    EXPECT_TRUE(g_modes.empty());
    game::SetMenuRedirect(-1);
}

TEST_F(EditionBTest, CountersOfStateSwitchesAndMainMenuVisits) {
    const uint32_t switches = GameAdapter::StateSwitches();
    const uint32_t visits = game::MainMenuVisits();
    guest.callHook(sub_000CB140, {4, game::MAIN_MENU_STATE}, Pops::Forwarded(0));
    guest.callHook(sub_000E24E0, {}, Pops::Forwarded(0));
    EXPECT_EQ(GameAdapter::StateSwitches(), switches + 1);
    EXPECT_EQ(game::MainMenuVisits(), visits + 1);
}

std::vector<std::pair<uint32_t, uint32_t>> g_switches;
void stateSwitch(X86Context& context, uint8_t*) {
    g_switches.emplace_back(guest::Arg(context, 0), guest::Arg(context, 1));
    guest::Pop(context, 0);
}

TEST_F(EditionBTest, BackToTheMainMenuClearsThePauseAndSwitchesState) {
    // The fake records the requested switch without carrying it out, so the arguments can be
    // checked.
    fixture::SetFake(0x000CB140, stateSwitch);
    g_switches.clear();
    guesttest::Put<uint32_t>(game::PAUSE_WORD, 1);
    GameAdapter::BackToMainMenu(guest.context);
    EXPECT_EQ(guesttest::Get<uint32_t>(game::PAUSE_WORD), 0u);
    // The second argument is the address of the function whose hook counts main menu visits in the
    // test above.
    EXPECT_EQ(g_switches, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0x000E24E0}}));
}

TEST_F(EditionBTest, TheMatchSummaryHoldsFiveWords) {
    guesttest::Put<uint32_t>(game::ROUND_WINS[0], 2);
    guesttest::Put<uint32_t>(game::ROUND_WINS[1], 1);
    guesttest::Put<uint32_t>(game::MODE_WORD, 6);
    guesttest::Put<uint32_t>(game::WINNER_WORD, 1);
    guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
    MatchSummary summary;
    GameAdapter::ReadMatchSummary(summary);
    // The eleven words without an initializer are zero, and all sixteen are compared.
    // ReadMatchSummary must therefore leave the unused words at zero.
    const uint32_t expected[16] = {2, 1, 6, 1, game::FIGHT_STATE};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), summary.words));
    EXPECT_STREQ(GameAdapter::Tag(), "TQKO");
}

// A line is written when the values differ from the last ones, and the frame number does not count
// as a difference. Frame 11 repeats frame 10 and is dropped, while frame 12 has a new round win.
TEST_F(EditionBTest, TwoEqualFramesWriteOneFightStateLine) {
    guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
    guesttest::Put(game::HEALTH[0], guesttest::FloatBits(1.0f));
    guesttest::Put(game::HEALTH[1], guesttest::FloatBits(0.5f));
    LogLines log;
    events::LogFightState(10);
    events::LogFightState(11);
    guesttest::Put<uint32_t>(game::ROUND_WINS[1], 1);
    events::LogFightState(12);
    guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
    // Health changes too, so the missing line for frame 13 comes from having left the fight state
    // and not from equal values.
    guesttest::Put(game::HEALTH[0], guesttest::FloatBits(0.25f));
    events::LogFightState(13);
    EXPECT_EQ(log.starting("event: frame"),
              (std::vector<std::string>{
                  "1 event: frame 10 health 1.000 0.500, round wins 0 0, round 0, time 0, winner 0",
                  "1 event: frame 12 health 1.000 0.500, round wins 0 1, round 0, time 0, winner 0",
              }));
}

} // namespace
