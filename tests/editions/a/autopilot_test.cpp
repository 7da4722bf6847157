/*
 * Tests the autopilot that takes the game from its attract screens through the menus into a match,
 * or to a chosen menu action. The first tests check its parsing of mode words, names and start-up
 * variables; the later ones run it against a simulated game on a manual clock, so waits and limits
 * pass in simulated time. A run starts either through begin, which presses its own way to the
 * menu, or through holdAndStart, which waits at the hold point for a request. Results are read
 * from guest memory, the log and the picks exchanged with a peer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editions/a/autopilot.h"
#include "editions/a/autopilot_state.h"
#include "editions/a/game_state.h"
#include "host/clock/clock.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/session.h"
#include "runtime/netplay/wire.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/a/menu_simulator.h"

namespace {

using edition_a::LogLines;
using edition_a::MenuSimulator;

class AutopilotTest : public edition_a::EditionATest {
protected:
    void SetUp() override {
        // The manual clock stays installed for the whole process, so later tests find it in place
        // and simply keep moving it forward.
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionATest::SetUp();
        Commit(0x003F8000, 0x2000); // name table, unlock masks, grids
        Commit(0x00471000, 0x1000); // cursors, screen kind, costume mask
        Commit(0x003E4000, 0x1000); // arena mask and list
        Commit(0x00601000, 0x1000); // further masks
        Commit(0x00700000, 0x1000); // the chess team record
        // These counters and the picks are shared by the whole process, so they start from zero
        // here; the chess test, for one, expects exactly one special match start.
        game::Counters().chess_team_record.store(0);
        game::Counters().main_menu_visits.store(0);
        game::Counters().menu_actions.store(0);
        game::Counters().fight_setups.store(0);
        game::Counters().special_match_starts.store(0);
        netplay::EmptyPicks();
        // The pad filter's start-up delay passes once per process, from its first read.
        input::PadState first;
        pads::FilterPad(0, &first);
        // Moves the clock 2 s past that first read. Advancing before the read would not help, as
        // the delay would start afterwards and could swallow the first presses of a test.
        host::clock::Advance(2'000'000'000);
    }
    // Off, with these start-up flags, then set out as the start-up does.
    bool begin(const char* mode, const char* p1 = "", const char* p2 = "") {
        autopilot::StartUp start_up;
        start_up.mode_word = mode;
        start_up.p1 = p1;
        start_up.p2 = p2;
        // The reset clears what an earlier test left behind. The result is false when the
        // autopilot stays off, as with an unknown mode word.
        autopilot::ResetForTests(start_up);
        return autopilot::Begin(start_up);
    }
    static std::vector<std::string> phaseLines(LogLines& log) {
        std::vector<std::string> phases;
        for (const std::string& line : log.starting("autopilot: ")) {
            for (int p = 0; p <= 6; ++p) {
                // Log lines carry a digit and a space in front, which substr removes: "1
                // autopilot: settle" yields "settle". The rest must equal a phase name exactly, so
                // a line such as "autopilot: in menu action 5" is not taken for a phase.
                if (line.substr(2) == std::string("autopilot: ") + autopilot::PhaseName(p)) {
                    phases.push_back(autopilot::PhaseName(p));
                }
            }
        }
        return phases;
    }
    static int32_t phase() { return autopilot::CurrentPhase(); }
    static bool in(autopilot::Phase p) { return phase() == static_cast<int32_t>(p); }
};

TEST(EditionAAutopilot, ModeWordsAreExactAndNumbersTakeAnyBase) {
    struct Case {
        const char* word;
        int32_t mode;
    };
    // Several words may share a mode, and case matters. Numbers follow the C prefixes, so 0x10 is
    // 16 and 010 is octal 8. A number too large for int32_t, such as 9999999999, gives -1 just
    // like an unknown word.
    const Case cases[] = {
        {"versus", 7}, {"quorl", 7},  {"sparring", 7},  {"chess", 8},
        {"puzzle", 9}, {"arcade", 6}, {"practice", 11}, {"strovan", 2},
        {"Chess", -1}, {"CHESS", -1}, {"", -1},         {"5", 5},
        {"0x10", 16},  {"010", 8},    {"x5", -1},       {"9999999999", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autopilot::ParseMode(c.word), c.mode) << c.word;
    }
}

TEST(EditionAAutopilot, PhaseNamesAndNameKeys) {
    EXPECT_STREQ(autopilot::PhaseName(1), "to menu");
    EXPECT_STREQ(autopilot::PhaseName(6), "done");
    // A number past the last phase gets a placeholder instead of reading outside the names.
    EXPECT_STREQ(autopilot::PhaseName(7), "?");
    // The key keeps letters and digits, in upper case; spaces and punctuation vanish. Character
    // names are matched in this form.
    EXPECT_EQ(autopilot::NameKey("Kor-vash the 2nd!"), "KORVASHTHE2ND");
}

// A start-up environment as a table of variables.
const char* g_variables[8][2];
const char* lookup(const char* name) {
    for (const auto& entry : g_variables) {
        // Unused rows have a null name and must be skipped before strcmp. A variable set to an
        // empty string returns that string, not null, and the cases below depend on the
        // difference.
        if (entry[0] && std::strcmp(entry[0], name) == 0) {
            return entry[1];
        }
    }
    return nullptr;
}
// Adds the edition's prefix, so AUTOPILOT is looked up as TQB_AUTOPILOT. The static string is
// overwritten by each call, but the returned pointer refers to the table and stays valid.
const char* editionLookup(const char* name) {
    static std::string full;
    full = std::string("TQB_") + name;
    return lookup(full.c_str());
}

TEST(EditionAAutopilot, TheStartUpVariablesChooseTheModeAndTheUnlock) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* mode; // null: off
        bool unlock, hold;
    };
    // Being set is what counts, not the value: an empty BRUX_TRAINING and a BRUX_VERSUS of "0"
    // both choose a mode. TQB_AUTOPILOT wins over BRUX_TRAINING, and the fifth case unlocks
    // without TQB_UNLOCK_ALL.
    const Case cases[] = {
        {{}, nullptr, false, false},
        {{{"BRUX_TRAINING", ""}}, "practice", false, false},
        {{{"BRUX_VERSUS", "0"}}, "versus", false, false},
        {{{"BRUX_TRAINING", ""}, {"TQB_AUTOPILOT", "chess"}}, "chess", false, false},
        {{{"TQB_AUTOPILOT", "5"}, {"TQB_P2", "Kor"}}, "5", true, false},
        {{{"TQB_AUTOPILOT", "7"}, {"TQB_UNLOCK_ALL", ""}, {"TQB_AUTOPILOT_HOLD", ""}},
         "7",
         true,
         true},
    };
    for (const Case& c : cases) {
        // Clears the rows of the previous case, which a shorter case would otherwise inherit.
        std::memset(g_variables, 0, sizeof g_variables);
        for (size_t i = 0; i < c.variables.size(); ++i) {
            g_variables[i][0] = c.variables[i].first;
            g_variables[i][1] = c.variables[i].second;
        }
        const autopilot::StartUp start_up = autopilot::ReadStartWords(editionLookup, lookup);
        // EXPECT_STREQ accepts two null pointers as equal, which covers the case where the
        // autopilot is off.
        EXPECT_STREQ(start_up.mode_word, c.mode);
        EXPECT_EQ(start_up.unlock_all, c.unlock);
        EXPECT_EQ(start_up.hold, c.hold);
    }
}

TEST_F(AutopilotTest, AMisspelledModeWordLeavesTheAutopilotOffWithAnErrorLine) {
    LogLines log;
    EXPECT_FALSE(begin("Chess"));
    EXPECT_EQ(log.starting("autopilot: unknown mode"),
              std::vector<std::string>{"3 autopilot: unknown mode Chess (versus, chess, puzzle, "
                                       "arcade, practice, strovan or an action)"});
    EXPECT_TRUE(in(autopilot::Phase::Off));
    EXPECT_FALSE(autopilot::IsBusy());
}

TEST_F(AutopilotTest, NamesMatchByLettersAndDigitsInAnyCase) {
    const uint32_t names = 0x003F9800;
    const char* texts[] = {"Kor-Vash", "Lady Mirren", "Oz 9"};
    for (uint32_t i = 0; i < 3; ++i) {
        Write(names + 32 * i, texts[i], std::strlen(texts[i]) + 1);
    }
    // Each table entry is 16 bytes and starts with the address of a name. The first two entries
    // have no readable name, so the search has to pass over them without following the address.
    Put<uint32_t>(edition_a::NAMES + 16 * 0, 0);          // an empty entry
    Put<uint32_t>(edition_a::NAMES + 16 * 1, 0x10000000); // an uncommitted name
    Put<uint32_t>(edition_a::NAMES + 16 * 2, names);
    Put<uint32_t>(edition_a::NAMES + 16 * 3, names + 32);
    Put<uint32_t>(edition_a::NAMES + 16 * 4, names + 64);
    Put<uint32_t>(edition_a::NAMES + 16 * 5, names); // the same name later: the first counts
    struct Case {
        const char* word;
        int32_t character;
    };
    // The whole key must match, so "Lady" does not find "Lady Mirren", and "-" leaves an empty key
    // that matches nothing. A word starting with a number is taken as the character's index
    // without a look at the names: "7" gives 7 although the table filled here ends at 5, and
    // "12.3" stops at the dot and gives 12.
    const Case cases[] = {
        {"korvash", 2}, {"KOR_VASH", 2}, {"lady-mirren", 3}, {"LadyMirren", 3},
        {"oz.9", 4},    {"Lady", -1},    {"Mirren", -1},     {"", -1},
        {"-", -1},      {"7", 7},        {"12.3", 12},       {"nobody", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autopilot::ResolveCharacter(c.word), c.character) << c.word;
    }
}

TEST_F(AutopilotTest, ChessGoesFromTheAttractScreensToTheTeamsAndTheMatch) {
    LogLines log;
    ASSERT_TRUE(begin("chess"));
    MenuSimulator game(guest, 8);
    game.kind = 1;
    ASSERT_TRUE(game.runUntil([&] { return game.screen == MenuSimulator::Screen::MainMenu; }, 5));
    // START only in the first 0.1 s of every 0.7 s.
    ASSERT_EQ(game.starts_seen.size(), 2u);
    // Six frames of the first 0.1 s window; the second window's first press opens the menu.
    EXPECT_EQ(game.starts_held.size(), 7u);
    for (const uint16_t frame : game.starts_held) {
        // Turns the frame number into seconds and takes its place within the 0.7 s cycle. The 1e-9
        // allows for rounding when a frame falls right on the edge of the window.
        const double t = static_cast<double>(frame) * edition_a::FRAME_NS / 1e9;
        EXPECT_LT(std::fmod(t, 0.7), 0.1 + 1e-9) << t;
    }
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Select); }, 10));
    // While the fighters are being selected, the menu action is still overridden with the number
    // of the chess mode.
    EXPECT_EQ(game::MenuActionOverride(), 8);
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Done); }, 60));
    EXPECT_EQ(game::SpecialMatchStarts(), 1u);
    for (int side = 0; side < 2; ++side) {
        for (uint32_t k = 0; k < 5; ++k) {
            // A slot holds 41 until a character is put into it, so this shows that all ten slots
            // of the two teams were filled.
            EXPECT_NE(game.teamSlot(side, k), 41u) << side << " " << k;
        }
    }
    EXPECT_EQ(phaseLines(log), (std::vector<std::string>{"settle", "choose", "select", "done"}));
    // The override is shared by the whole process and would steer the menu of the next test, so
    // each test that sets it off puts it back to -1.
    game::SetMenuActionOverride(-1);
}

TEST_F(AutopilotTest, AnActionModeEndsInDoneAfterItsMenuAction) {
    LogLines log;
    ASSERT_TRUE(begin("5"));
    MenuSimulator game(guest, 5);
    guesttest::Put<uint32_t>(0x0046CDB8, 5);
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Done); }, 10));
    EXPECT_EQ(game.screen, MenuSimulator::Screen::Action);
    EXPECT_EQ(log.starting("autopilot: in menu action"),
              std::vector<std::string>{"1 autopilot: in menu action 5"});
    // An action mode has no fighters to select, so it goes from choose straight to done.
    EXPECT_EQ(phaseLines(log), (std::vector<std::string>{"settle", "choose", "done"}));
    game::SetMenuActionOverride(-1);
}

// To the hold point as the launcher link sends it, then a start of `request`.
class HeldAutopilotTest : public AutopilotTest {
protected:
    // After Go the autopilot heads for the main menu and waits there; a request is refused until
    // it has arrived. A failed ASSERT in here leaves just this helper, so the calling test would
    // carry on without a started match.
    void holdAndStart(MenuSimulator& game, const autopilot::Request& request) {
        autopilot::ResetForTests(start_up);
        autopilot::Go();
        EXPECT_FALSE(autopilot::Start(request)); // still on its way to the menu
        game.enterMainMenu();
        ASSERT_TRUE(game.runUntil([&] { return autopilot::AtHold(); }, 1));
        ASSERT_TRUE(autopilot::Start(request));
    }
    // Passed to the reset in holdAndStart, so a test that needs a flag has to set it before that
    // call.
    autopilot::StartUp start_up;
};

TEST_F(HeldAutopilotTest, AStartOutsideTheHoldPointIsRefusedAndTheHoldDoesNotPress) {
    MenuSimulator game(guest, 7);
    autopilot::Request request;
    request.mode = 7;
    holdAndStart(game, request);
    // Nobody pressed START on the way: the test put the game into the main menu itself, and
    // waiting at the hold point sends no press.
    EXPECT_TRUE(game.starts_seen.empty());
    EXPECT_FALSE(autopilot::Start(request)); // settling already
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Done); }, 20));
    EXPECT_EQ(game.screen, MenuSimulator::Screen::Fight);
    // Both characters -1: the fighters under the two cursors.
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[0] + 0x54), 10u);
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[1] + 0x54), 17u);
    game::SetMenuActionOverride(-1);
}

// The main menu settles 1.5 s after a start before it presses: not a frame sooner, and the
// first press comes with the next frame.
TEST_F(HeldAutopilotTest, AStartSettlesAtTheMainMenuForOneAndAHalfSecondsBeforePressing) {
    MenuSimulator game(guest, 7);
    autopilot::Request request;
    request.mode = 7;
    holdAndStart(game, request);
    // No frame has run since the request was accepted, so this is the moment the settling time
    // starts from.
    const uint64_t started = host::clock::SteadyNs();
    ASSERT_TRUE(game.runUntil([&] { return !in(autopilot::Phase::Settle); }, 5));
    EXPECT_TRUE(in(autopilot::Phase::Choose));
    const double settled = static_cast<double>(host::clock::SteadyNs() - started) / 1e9;
    EXPECT_GT(settled, 1.5);
    // Time advances in whole frames, so the change of phase is seen a little late; two frames are
    // allowed for that.
    EXPECT_LE(settled, 1.5 + 2.0 * edition_a::FRAME_NS / 1e9);
    game::SetMenuActionOverride(-1);
}

TEST_F(HeldAutopilotTest, TheSelectLimitEndsTheScreenButTheHoldFlagNever) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        MenuSimulator game(guest, 7);
        // A frozen simulator does not move past the select screen, which leaves the time limit as
        // the one way out of it.
        game.frozen = true;
        start_up.hold = hold;
        autopilot::Request request;
        request.mode = 7;
        holdAndStart(game, request);
        ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Select); }, 10));
        // The condition is never true, so this simply runs 89 s, and the next call 2 s more. The
        // limit falls between the two checks; with the hold flag set, the phase is still Select
        // after both.
        game.runUntil([] { return false; }, 89);
        EXPECT_TRUE(in(autopilot::Phase::Select));
        game.runUntil([] { return false; }, 2);
        EXPECT_EQ(in(autopilot::Phase::Done), !hold);
        game::SetMenuActionOverride(-1);
    }
}

// The peer's picks as the session's receive path takes them.
void receivePicks(const std::vector<uint32_t>& words) {
    // Goes through the real message format, so building and parsing are covered too. A single word
    // of 0xC5000000 plus a slot reports a cursor; three words are character, flags and arena; a
    // chess team is five characters.
    netplay::Message message;
    netplay::BuildPicks(message, 1, 0, words);
    netplay::Dispatch(message.data, static_cast<size_t>(message.length));
}

TEST_F(HeldAutopilotTest, ARemoteHandPickMirrorsThePeersCursorThenWalksToItsPick) {
    MenuSimulator game(guest, 7);
    autopilot::Request request;
    request.mode = 7;
    request.side = 0;
    request.words[0] = "12";
    // Side 0 is played here and gets character 12 by number, while side 1 waits for picks from the
    // peer.
    request.hand_pick[1] = true;
    holdAndStart(game, request);
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Select); }, 10));
    // P2's cursor starts on slot 7; the peer reports slot 13 (row 1), then picks character 30.
    receivePicks({0xC5000000 + 13});
    ASSERT_TRUE(game.runUntil([&] { return Get<int32_t>(edition_a::CURSORS[1]) == 13; }, 10));
    // Mirroring moves the cursor without confirming anything: the word at + 8 stays 1 until the
    // side has picked.
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[1] + 8), 1u);
    receivePicks({0xC5000000 + 99}); // outside the grid: ignored
    // Nothing should happen here, so the test gives the autopilot a full second in which it could
    // wrongly react.
    game.runUntil([] { return false; }, 1);
    EXPECT_EQ(Get<int32_t>(edition_a::CURSORS[1]), 13);
    receivePicks({7, 0, 3}); // character 7 is in no slot: still waiting
    game.runUntil([] { return false; }, 1);
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[1] + 8), 1u);
    receivePicks({30, 2, 40});
    ASSERT_TRUE(game.runUntil([&] { return game.screen == MenuSimulator::Screen::Fight; }, 10));
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[0] + 0x54), 12u);
    int32_t character = 0, arena = 0;
    int64_t flags = 0;
    // The pick is kept with an arena of -1; a bad arena does not discard the character and flags
    // sent with it.
    ASSERT_TRUE(autopilot::GetPick(1, character, flags, arena));
    EXPECT_EQ(character, 30);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(arena, -1); // 40 is past the arenas
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[1] + 0x54), 30u);
    EXPECT_EQ(Get<uint32_t>(edition_a::RECORDS[1] + 0x14), 2u); // the pending costume written
    game::SetMenuActionOverride(-1);
}

TEST_F(HeldAutopilotTest, ALocalHandPickSendsItsCursorThenItsPick) {
    MenuSimulator game(guest, 7);
    autopilot::Request request;
    request.mode = 7;
    request.side = 0;
    request.hand_pick[0] = true;
    request.words[1] = "15";
    holdAndStart(game, request);
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Select); }, 10));
    // Copies the words while holding the lock, so the comparisons below work on their own copy.
    auto sent = [] {
        netplay::Picks& all = netplay::picks();
        std::lock_guard hold(all.lock);
        return all.own;
    };
    game.runUntil([] { return false; }, 2);
    // P1's cursor is on slot 0, so the report is the bare marker. Each new report replaces the
    // last one instead of being added to it.
    EXPECT_EQ(sent(), std::vector<uint32_t>{0xC5000000});
    EXPECT_EQ(game.pads_seen[0].buttons, 0); // the local pad plays P1's side
    // Moves the cursor by writing to guest memory, as a player's input would have done; the next
    // report then carries slot 4.
    Put<int32_t>(edition_a::CURSORS[0], 4);
    game.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(sent(), std::vector<uint32_t>{0xC5000004});
    Put<uint32_t>(edition_a::RECORDS[0] + 0x54, 14);
    Put<uint32_t>(edition_a::RECORDS[0] + 0x14, 2);
    Put<int32_t>(0x0062031C, 7);
    // Setting the word at + 8 to 2 marks the pick as made. From then on the three values written
    // above are sent, 14, 2 and 7, in place of the cursor.
    Put<uint32_t>(edition_a::RECORDS[0] + 8, 2);
    game.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{14, 2, 7}));
    game::SetMenuActionOverride(-1);
}

TEST_F(HeldAutopilotTest, ARemoteChessTeamIsWalkedToSlotBySlot) {
    MenuSimulator game(guest, 8);
    game.kind = 1;
    autopilot::Request request;
    request.mode = 8;
    request.side = 0;
    request.hand_pick[1] = true;
    holdAndStart(game, request);
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Select); }, 10));
    game.runUntil([] { return false; }, 3);
    // Two words are less than the five a team needs, so they are ignored and P2's first slot keeps
    // its 41.
    receivePicks({12, 13}); // too short for a team: P2 keeps waiting
    game.runUntil([] { return false; }, 2);
    EXPECT_EQ(game.teamSlot(1, 0), 41u);
    receivePicks({12, 30, 14, 21, 16});
    ASSERT_TRUE(game.runUntil([&] { return in(autopilot::Phase::Done); }, 60));
    const uint32_t team[5] = {12, 30, 14, 21, 16};
    for (uint32_t k = 0; k < 5; ++k) {
        // Order matters: the k-th word sent must end up in slot k, not merely somewhere in the
        // team.
        EXPECT_EQ(game.teamSlot(1, k), team[k]) << k;
    }
    game::SetMenuActionOverride(-1);
}

} // namespace

namespace {

TEST_F(AutopilotTest, TheOneHitTestKeepsBothHealthsAtTheirLimitsOnlyInModeZero) {
    struct Case {
        uint32_t mode;
        float p1, p2;
        float p1_after, p2_after;
    };
    // P1 gets a floor of 0.5 and P2 a ceiling of 0.01: 0.3 rises to 0.5 and 0.8 drops to 0.01,
    // while 0.7 and 0.005 already satisfy them. A health of exactly 0 is not raised, so a beaten
    // P1 stays beaten. In mode 1 neither value is touched.
    const Case cases[] = {
        {0, 0.3f, 0.8f, 0.5f, 0.01f},
        {0, 0.7f, 0.005f, 0.7f, 0.005f},
        {0, 0.0f, 1.5f, 0.0f, 1.5f}, // outside 0 to 1: left alone
        {1, 0.3f, 0.8f, 0.3f, 0.8f},
    };
    for (const Case& c : cases) {
        Put<uint32_t>(game::MODE_WORD, c.mode);
        Put<float>(edition_a::RECORDS[0] + 0x0C, c.p1);
        Put<float>(edition_a::RECORDS[1] + 0x0C, c.p2);
        autopilot::OneHitTest(1);
        EXPECT_FLOAT_EQ(Get<float>(edition_a::RECORDS[0] + 0x0C), c.p1_after) << c.mode;
        EXPECT_FLOAT_EQ(Get<float>(edition_a::RECORDS[1] + 0x0C), c.p2_after) << c.mode;
    }
}

} // namespace
