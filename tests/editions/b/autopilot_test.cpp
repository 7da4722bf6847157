/*
 * Drives edition B's autopilot through simulated menus and checks what it presses, writes to game
 * memory, logs and sends to a netplay peer. A MenuSimulator is given autopilot::Step and moves
 * through the game's screens, while the autopilot goes from the menu to the select screen and the
 * fight, or waits at a hold point until a request starts it. A manual clock lets limits of one or
 * two minutes be tested. The autopilot, its event counters, the menu redirect and the picks are
 * global, so they are reset before a run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "editions/b/autopilot.h"
#include "editions/b/autopilot_state.h"
#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/session.h"
#include "runtime/netplay/wire.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/editions/b/menu_simulator.h"

namespace {

using edition_b::LogLines;
using edition_b::MenuSimulator;
using Screen = MenuSimulator::Screen;

class EditionBAutopilotTest : public edition_b::EditionBTest {
protected:
    void SetUp() override {
        // The manual clock stays installed from one test to the next, so it is installed only if
        // an earlier test has not done so.
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionBTest::SetUp();
        Commit(0x00243000, 0x4000); // character records and names
        Commit(0x00274000, 0x1000); // the grid's tail
        edition_b::PutController(0, 1, 1);
        edition_b::PutController(1, 1, 1);
        freshGame();
    }
    // The game as it starts: no events counted, no menu page, no picks; the autopilot off.
    void freshGame() {
        game::Counters().main_menu_visits.store(0);
        game::Counters().menu_confirms.store(0);
        game::Counters().fight_setups.store(0);
        game::SetMenuRedirect(-1);
        guesttest::Put<uint32_t>(game::PAGE_STACK_WORD, 0);
        netplay::EmptyPicks();
        autopilot::ResetForTests(start_up);
    }
    void TearDown() override {
        game::SetMenuRedirect(-1);
        EditionBTest::TearDown();
    }
    // Sets the mode and both fighters, then starts the autopilot. Other fields of start_up, such
    // as hold, are left alone, so a test sets them beforehand. The result is Begin's: false for a
    // mode word it does not know.
    bool begin(const char* mode, const char* p1 = "", const char* p2 = "") {
        start_up.mode_word = mode;
        start_up.p1 = p1;
        start_up.p2 = p2;
        autopilot::ResetForTests(start_up);
        return autopilot::Begin(start_up);
    }
    // To the hold point as the launcher link sends it, then a start of `request`.
    void holdAndStart(MenuSimulator& game, const autopilot::Request& request) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with an autopilot that was not started.
        autopilot::ResetForTests(start_up);
        autopilot::Go();
        ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
        ASSERT_TRUE(autopilot::Start(request));
    }
    static bool in(autopilot::Phase p) {
        return autopilot::CurrentPhase() == static_cast<int32_t>(p);
    }
    MenuSimulator simulator() { return MenuSimulator(guest, autopilot::Step); }

    autopilot::StartUp start_up;
};

TEST_F(EditionBAutopilotTest, ModeWordsTheMenuWordAndUnknownWords) {
    EXPECT_EQ(autopilot::ParseMode("Practice"), 6);
    EXPECT_EQ(autopilot::ParseMode("7"), 7);
    EXPECT_EQ(autopilot::ParseMode("8"), -1);
    EXPECT_EQ(autopilot::ParseMode("0x100000001"), -1); // past 32 bits: not mode 1
    EXPECT_EQ(autopilot::ParseMode("menu"), -1);        // only the start-up knows "menu"
    LogLines log;
    EXPECT_TRUE(begin("MENU"));
    EXPECT_TRUE(in(autopilot::Phase::ToMenu));
    EXPECT_FALSE(begin("chess"));
    EXPECT_EQ(log.starting("autopilot: unknown mode"),
              std::vector<std::string>{"3 autopilot: unknown mode chess (versus, arcade, practice, "
                                       "strovan, tombry, profile, options, vaultry, menu)"});
    EXPECT_TRUE(in(autopilot::Phase::Off));
}

TEST_F(EditionBAutopilotTest, NamesMatchExactlyOrByOnePartialMatch) {
    edition_b::PutNames({"Vessa", "Mirrek", "Kor Vash", "Kor-Vashti", "Oz 9"});
    struct Case {
        const char* name;
        int32_t character;
    };
    const Case cases[] = {
        {"kor vash", 2}, // also inside "Kor-Vashti", but equal to this one
        {"korva", -1},   // inside two names
        {"vashti", 3},   {"VESSA!", 0}, {"mirrekson", 1}, // one name inside the typed one
        {"oz-9", 4},     {"12", 12},    {"99", 99},       // a number is not range-checked
        {"", -1},        {"-", -1},     {"!!", -1},       {"nobody", -1},
    };
    // Case, spaces and punctuation do not count. "korva" is inside both "Kor Vash" and
    // "Kor-Vashti", so it finds neither, while "kor vash" equals the first name and that beats its
    // partial match with the second. A word with no letter or digit, such as "!!", gives -1.
    for (const Case& c : cases) {
        EXPECT_EQ(autopilot::FindCharacter(c.name), c.character) << c.name;
    }
}

TEST_F(EditionBAutopilotTest, VersusWithOneControllerGoesThroughTheArcadeItem) {
    struct Case {
        int open;
        int32_t redirect_at_confirm;
        int32_t item;
    };
    // With one controller the autopilot confirms item 0, the arcade item, with the redirect at 1;
    // with two it confirms item 1 and sets no redirect. The mode word ends as 1 both ways.
    for (const Case c : {Case{1, 1, 0}, Case{2, -1, 1}}) {
        SCOPED_TRACE(c.open);
        freshGame();
        edition_b::PutController(1, 1, c.open == 2 ? 1 : 0);
        guesttest::Put<int32_t>(edition_b::HIGHLIGHTED, 3);
        LogLines log;
        ASSERT_TRUE(begin("versus", "Mirrek", "Vessa"));
        // In the first round the names reach memory only after begin, so the words have to be
        // looked up later than that; Mirrek still ends as character 1 and Vessa as 0.
        edition_b::PutNames({"Vessa", "Mirrek"});
        MenuSimulator game = simulator();
        ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Select); }, 20));
        EXPECT_EQ(game.redirects, std::vector<int32_t>{c.redirect_at_confirm});
        EXPECT_EQ(game::MenuRedirect(), -1); // cleared once the confirm was counted
        EXPECT_EQ(guesttest::Get<int32_t>(edition_b::HIGHLIGHTED), c.item);
        EXPECT_EQ(guesttest::Get<uint32_t>(game::MODE_WORD), 1u);
        EXPECT_EQ(log.starting("autopilot: 1 controller(s) open").size(), c.open == 1 ? 1u : 0u);
        ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Done); }, 30));
        EXPECT_EQ(game.screen, Screen::Fight);
        EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[0]), 1u);
        EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[1]), 0u);
    }
}

TEST_F(EditionBAutopilotTest, CharacterTwentyTwoIsPickedWithDownAndAOnSlotEighteen) {
    ASSERT_TRUE(begin("versus", "22", "7"));
    MenuSimulator game = simulator();
    edition_b::g_lt_held[0] = true; // P1 picks holding LT: the other colours
    ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Done); }, 60));
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES), 2u);
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES + 4), 0u);
    EXPECT_EQ(game.screen, Screen::Fight);
    EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[0]), 22u);
    EXPECT_EQ(guesttest::Get<int32_t>(game::SELECT_CURSORS[0]), 18);
    EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[1]), 7u);
}

TEST_F(EditionBAutopilotTest, StartIsPressedOnlyBeforeTheFirstMainMenu) {
    MenuSimulator game = simulator();
    autopilot::ResetForTests(start_up);
    autopilot::Go();
    ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
    // START only in the first 0.1 s of every 0.7 s.
    ASSERT_FALSE(game.starts.empty());
    for (const uint64_t frame : game.starts) {
        // Frame numbers are turned into seconds before the check. A press at 0.75 s lies 0.05 s
        // into its period and passes; one at 0.85 s lies 0.15 s into it and fails. The 1e-9 covers
        // rounding.
        const double t = static_cast<double>(frame) * edition_b::FRAME_NS / 1e9;
        EXPECT_LT(std::fmod(t, 0.7), 0.1 + 1e-9) << t;
    }
    EXPECT_TRUE(game.pads_seen[0].connected); // Go forces port 0 connected
    // The main menu has been reached once by now. Back on the title screen the autopilot stays in
    // ToMenu and presses no START for 5 seconds; the hold point returns only with the menu itself.
    autopilot::BackToMenu();
    game.screen = Screen::Title;
    game.starts.clear();
    game.run(5);
    EXPECT_TRUE(game.starts.empty());
    EXPECT_TRUE(in(autopilot::Phase::ToMenu));
    game.enterMainMenu();
    game.frame();
    EXPECT_TRUE(autopilot::AtHold());
}

TEST_F(EditionBAutopilotTest, TheAttractSequenceIsLeftWithStartAtTheHoldPoint) {
    MenuSimulator game = simulator();
    autopilot::ResetForTests(start_up);
    autopilot::Go();
    ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
    LogLines log;
    // The simulator leaves the menu by itself here. The autopilot has 2 seconds to bring it back,
    // and has to be at the hold point again afterwards, ready for a start.
    game.enterAttract();
    ASSERT_TRUE(game.runUntil([&] { return game.screen == Screen::MainMenu; }, 2));
    EXPECT_EQ(log.starting("autopilot: the main menu went over").size(), 1u);
    EXPECT_TRUE(autopilot::AtHold());
}

TEST_F(EditionBAutopilotTest, TheMainMenuThatTakesNoItemEndsAfterSixtySeconds) {
    edition_b::PutController(1, 1, 0); // through the arcade item, with the redirect set
    ASSERT_TRUE(begin("versus"));
    MenuSimulator game = simulator();
    ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Choose); }, 10));
    guesttest::Put<uint32_t>(game::PAGES + 4, 2); // another page: nothing is pressed
    LogLines log;
    // The two runs, 59 and then 2 seconds, stand on either side of the 60-second limit. Giving up
    // also has to clear the redirect, or the 1 would still be set at a later confirm.
    game.run(59);
    EXPECT_TRUE(in(autopilot::Phase::Choose));
    EXPECT_EQ(game::MenuRedirect(), 1);
    game.run(2);
    EXPECT_TRUE(in(autopilot::Phase::Done));
    EXPECT_EQ(game::MenuRedirect(), -1);
    EXPECT_EQ(log.starting("autopilot: the main menu did not take"),
              std::vector<std::string>{"3 autopilot: the main menu did not take item 0 (mode 1)"});
}

TEST_F(EditionBAutopilotTest, TheSelectLimitEndsTheScreenButTheHoldFlagNever) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        // begin does not touch hold, so it is set first and goes into both the reset and the
        // start.
        start_up.hold = hold;
        freshGame();
        ASSERT_TRUE(begin("arcade"));
        MenuSimulator game = simulator();
        game.frozen = true;
        ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Select); }, 10));
        LogLines log;
        // The limit falls between 119 and 125 seconds on the select screen. With hold set, the
        // phase stays at Select past that point and the log line does not appear.
        game.run(119);
        EXPECT_TRUE(in(autopilot::Phase::Select));
        game.run(6);
        EXPECT_EQ(in(autopilot::Phase::Done), !hold);
        EXPECT_EQ(log.starting("autopilot: no fight").size(), hold ? 0u : 1u);
    }
}

// The peer's picks as the session's receive path takes them.
void receivePicks(const std::vector<uint32_t>& words) {
    netplay::Message message;
    netplay::BuildPicks(message, 1, 0, words);
    netplay::Dispatch(message.data, static_cast<size_t>(message.length));
}

std::vector<uint32_t> sentPicks() {
    netplay::Picks& all = netplay::picks();
    std::lock_guard hold(all.lock);
    return all.own;
}

TEST_F(EditionBAutopilotTest, ARemoteHandPickMirrorsThePeersCursorAndTakesOnlyAValidPick) {
    MenuSimulator game = simulator();
    autopilot::Request request;
    request.mode = 1;
    request.side = 0;
    request.words[0] = "20"; // slot 0
    request.hand_pick[1] = true;
    holdAndStart(game, request);
    ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Select); }, 10));
    EXPECT_TRUE(autopilot::OwnsSelect());
    // P2's cursor starts on slot 2; the peer reports slot 7 (row 2, column 1).
    receivePicks({0xC5000000 + 7});
    ASSERT_TRUE(
        game.runUntil([] { return guesttest::Get<int32_t>(game::SELECT_CURSORS[1]) == 7; }, 10));
    receivePicks({0xC5000000 + 25}); // inside 32 slots, past the grid's end: ignored
    game.run(1);
    EXPECT_EQ(guesttest::Get<int32_t>(game::SELECT_CURSORS[1]), 7);
    const std::vector<uint32_t> refused[] = {
        {21, 0, 3}, // character 21 stands in no slot
        {5, 0, 30}, // arena past 24
        {24},       // no character
    };
    // A pick is character, costume and arena. None of these can be used, so a second later P2's
    // player state must still be 2.
    for (const std::vector<uint32_t>& words : refused) {
        receivePicks(words);
        game.run(1);
        EXPECT_EQ(guesttest::Get<uint32_t>(game::PLAYER_STATES[1]), 2u) << words[0];
    }
    // This pick is complete and in range: character 5, costume 0x102, arena 4. The same three
    // values come back from GetPick below.
    receivePicks({5, 0x102, 4});
    ASSERT_TRUE(game.runUntil([&] { return game.screen == Screen::Fight; }, 10));
    EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[0]), 20u);
    EXPECT_EQ(guesttest::Get<uint32_t>(game::CHARACTERS[1]), 5u);
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES + 4), 0x102u); // the pending write
    int32_t character = -1, arena = -1;
    int64_t costume = -1;
    ASSERT_TRUE(autopilot::GetPick(1, character, costume, arena));
    EXPECT_EQ(character, 5);
    EXPECT_EQ(costume, 0x102);
    EXPECT_EQ(arena, 4);
    EXPECT_FALSE(autopilot::GetPick(0, character, costume, arena)); // P1 was not settled
}

TEST_F(EditionBAutopilotTest, ALocalHandPickSendsItsCursorThenItsPickWithTheTestCostume) {
    start_up.test_costume = 0x31;
    MenuSimulator game = simulator();
    autopilot::Request request;
    request.mode = 1;
    request.side = 1;
    request.hand_pick[1] = true;
    request.words[0] = "3";
    holdAndStart(game, request);
    ASSERT_TRUE(game.runUntil([] { return in(autopilot::Phase::Select); }, 10));
    game.run(2);
    // Until a pick is made, a single word goes out: 0xC5000000 plus the cursor's slot. The cursor
    // is on slot 2 here, and moving it to slot 4 changes the word to 0xC5000004.
    EXPECT_EQ(sentPicks(), std::vector<uint32_t>{0xC5000002});
    EXPECT_EQ(autopilot::HandPickPort(), 1);
    guesttest::Put<int32_t>(game::SELECT_CURSORS[1], 4);
    game.run(0.1);
    EXPECT_EQ(sentPicks(), std::vector<uint32_t>{0xC5000004});
    // The test plays the person's part: arena 9, character 16 and then player state 3, after which
    // the pick is sent in place of the cursor. The costume in it is test_costume, 0x31, which is
    // also written to P2's costume word. With the pick made, HandPickPort goes from 1 to -1.
    guesttest::Put<uint32_t>(game::SELECT_ARENA_WORD, 9);
    guesttest::Put<uint32_t>(game::CHARACTERS[1], 16);
    guesttest::Put<uint32_t>(game::PLAYER_STATES[1], 3);
    game.run(0.1);
    EXPECT_EQ(sentPicks(), (std::vector<uint32_t>{16, 0x31, 9}));
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES + 4), 0x31u);
    EXPECT_EQ(autopilot::HandPickPort(), -1);
}

TEST_F(EditionBAutopilotTest, ColoursFollowLtAndPlayerTwoAvoidsAClash) {
    for (int player = 0; player < 2; ++player) {
        guesttest::Put<uint32_t>(edition_b::COSTUME_POINTERS[player],
                                 edition_b::COSTUMES + 4 * player);
        guesttest::Put<uint32_t>(edition_b::COSTUMES + 4 * player, 0x100);
    }
    MenuSimulator game = simulator(); // the LT test's fake
    edition_b::g_lt_held[0] = true;
    LogLines log;
    // Only port 0 holds LT: player 1's 0x100 becomes 0x102, and player 2's word stays as it was.
    colours::PickedWithLt(guest.context, 0);
    colours::PickedWithLt(guest.context, 1);
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES), 0x102u);
    EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES + 4), 0x100u);
    struct Case {
        uint32_t characters[2];
        uint32_t costumes[2];
        uint32_t p2_after;
    };
    const Case cases[] = {
        {{4, 4}, {0x101, 0x201}, 0x203}, // same character, same low bits: P2 flips bit 1
        {{4, 4}, {0x101, 0x203}, 0x203},
        {{4, 5}, {0x101, 0x201}, 0x201},
    };
    // 0x101 and 0x201 both end in 01, so with equal characters P2 becomes 0x201 ^ 2 = 0x203. In
    // the second case the low bits already differ, and in the third the characters do, so P2 keeps
    // its costume. P1's costume stays the same throughout.
    for (const Case& c : cases) {
        for (int player = 0; player < 2; ++player) {
            guesttest::Put<uint32_t>(game::CHARACTERS[player], c.characters[player]);
            guesttest::Put<uint32_t>(edition_b::COSTUMES + 4 * player, c.costumes[player]);
        }
        colours::AvoidClash();
        EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES), c.costumes[0]);
        EXPECT_EQ(guesttest::Get<uint32_t>(edition_b::COSTUMES + 4), c.p2_after);
    }
}

TEST_F(EditionBAutopilotTest, TheOneHitTestActsOnlyInAnArcadeFight) {
    struct Case {
        uint32_t mode, screen;
        float p1, p2, p1_after, p2_after;
    };
    // P1 is raised from 0.3 to 0.5, but 0.7 is not lowered and 0.0 is not revived. P2 drops from
    // 0.8 to 0.01, but 0.005 is not raised to it and 1.5 is left alone. The last two cases take
    // away one condition each, the fight screen and then mode 0, and both healths stay as they
    // were.
    const Case cases[] = {
        {0, game::FIGHT_STATE, 0.3f, 0.8f, 0.5f, 0.01f},
        {0, game::FIGHT_STATE, 0.0f, 1.5f, 0.0f, 1.5f}, // a knocked-out P1, P2 past full
        {0, game::FIGHT_STATE, 0.7f, 0.005f, 0.7f, 0.005f},
        {0, game::SELECT_STATE, 0.3f, 0.8f, 0.3f, 0.8f},
        {1, game::FIGHT_STATE, 0.3f, 0.8f, 0.3f, 0.8f},
    };
    for (const Case& c : cases) {
        Put<uint32_t>(game::MODE_WORD, c.mode);
        Put<uint32_t>(game::ACTIVE_STATE_WORD, c.screen);
        Put<float>(game::HEALTH[0], c.p1);
        Put<float>(game::HEALTH[1], c.p2);
        autopilot::b::OneHitTest(1);
        EXPECT_FLOAT_EQ(Get<float>(game::HEALTH[0]), c.p1_after) << c.mode << " " << c.p1;
        EXPECT_FLOAT_EQ(Get<float>(game::HEALTH[1]), c.p2_after) << c.mode << " " << c.p2;
    }
}

} // namespace
