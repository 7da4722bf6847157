/*
 * Drives edition C's autopilot against hand-written guest memory, from the words that ask for a
 * mode or character to the pads it presses. Many tests start a request, get past the settling
 * time, put the screen's words in place and step port 0 or run frames, then compare the phase,
 * pads, guest words or log lines. Events such as a confirmed action or a fight setup reach the
 * autopilot through the counters in game::Counters(), so a test has to bump one before the step
 * that should notice it. The kart tests run against a simulated select screen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "host/clock/clock.h"
#include "runtime/netplay/session.h"
#include "tests/editions/c/select_fixture.h"

namespace {

using namespace edition_c;
using autopilot::Phase;

// A plain number, because PHASE_DONE and PHASE_KART_SELECT are compared as they are, while the
// values of the Phase enum need a cast at each comparison.
int32_t phase() {
    return autopilot::CurrentPhase();
}

// Words match with their case, so "Versus" is unknown although "versus" is 6. Numbers follow C's
// prefixes: "0x10" gives 16 and "010" is octal, 8. A word that is neither gives -1, and starting
// with one fails, logs the accepted words and leaves the phase Off.
TEST_F(EditionCAutopilotTest, ModeWordsAreComparedExactly) {
    struct Case {
        const char* word;
        int32_t mode;
    };
    const Case cases[] = {
        {"motor", 7}, {"versus", 6}, {"sparring", 6}, {"arcade", 5},  {"vaultry", 21}, {"0x10", 16},
        {"010", 8},   {"-", -1},     {"", -1},        {"Versus", -1}, {"shapery", 22}, {"race", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autopilot::ModeByWord(c.word), c.mode) << c.word;
    }
    LogLines log;
    EXPECT_FALSE(begin("Versus"));
    EXPECT_EQ(log.starting("autopilot: unknown mode"),
              std::vector<std::string>{"3 autopilot: unknown mode Versus (versus, arcade, "
                                       "practice, motor, strovan, vaultry, shapery or an action)"});
    EXPECT_EQ(phase(), static_cast<int32_t>(Phase::Off));
}

// Case, spaces and punctuation do not count in a name. "Kor Vashtirn" becomes KORVASHTIRN, the
// alias turns that into KORVASH, and this matches the table's "Kor-Vash", character 3.
TEST_F(EditionCAutopilotTest, NamesGoThroughTheAliasTableAndTheCharacterTable) {
    PutCharacterNames({"Vessa", "Mirrek", "", "Kor-Vash"});
    // Zeroes the first word of entry 2, whose name is empty already. The search has to get past
    // this entry to find character 3 behind it, and words with no letters or digits, such as "!!",
    // must not match it.
    guesttest::Put<uint32_t>(ac::CHARACTER_TABLE + 2 * ac::CHARACTER_ENTRY_BYTES, 0);
    constexpr autopilot::Alias ALIASES[] = {{"KORVASHTIRN", "KORVASH"}, {"MIRREKOSSAN", "MIRREK"}};
    autopilot::SetAliasesForTests(ALIASES);
    struct Case {
        const char* word;
        int32_t character;
    };
    // Numbers are taken as they stand, without a check against the grid: "70" gives 70 although
    // the grid has 64 slots.
    const Case cases[] = {
        {"kor vash", 3}, {"Kor Vashtirn", 3}, {"mirrek-ossan", 1},
        {"VESSA!", 0},   {"12", 12},          {"70", 70},
        {"", -1},        {"-", -1},           {"nobody", -1},
        {"!!", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autopilot::FindCharacter(c.word), c.character) << c.word;
    }
}

TEST_F(EditionCAutopilotTest, AConfirmedActionOfAModeWithoutSelectEndsTheAutopilot) {
    ASSERT_TRUE(begin("vaultry"));
    passSettle();
    // 21 is the action "vaultry" asks for. The word says which action was confirmed and the
    // counter says that one was, so both are set before the step.
    guesttest::Put<uint32_t>(ac::MENU_ACTION_WORD, 21);
    game::Counters().menu_actions.fetch_add(1);
    LogLines log;
    StepPort(0);
    EXPECT_EQ(phase(), autopilot::PHASE_DONE);
    EXPECT_EQ(log.starting("autopilot: menu action"),
              std::vector<std::string>{"4 autopilot: menu action 21 confirmed"});
    EXPECT_FALSE(autopilot::IsBusy());
}

TEST_F(EditionCAutopilotTest, PressesPauseForEightSecondsAfterAConfirmedAction) {
    ASSERT_TRUE(begin("vaultry"));
    passSettle();
    EXPECT_TRUE(Pressed(frames(1.5)));
    guesttest::Put<uint32_t>(ac::MENU_ACTION_WORD, 3); // a menu on the way
    game::Counters().menu_actions.fetch_add(1);
    EXPECT_FALSE(Pressed(frames(7.9)));
    EXPECT_EQ(phase(), static_cast<int32_t>(Phase::Choose));
    EXPECT_TRUE(Pressed(frames(1.5)));
    EXPECT_TRUE(autopilot::IsBusy());
}

TEST_F(EditionCAutopilotTest, TheCharacterSelectIsReachedAndTheCursorWalksToTheTarget) {
    ASSERT_TRUE(begin("versus", "9", "1"));
    passSettle();
    PutSelectState(0, 1);
    PutSelectState(1, 1);
    PutCursor(0, 0);
    PutCursor(1, 1);
    ShowCharacterSelect();
    StepPort(0);
    ASSERT_EQ(phase(), static_cast<int32_t>(Phase::Select));
    // Slot 9 is one down and one right of slot 0: the path leaves to the right. P2 is on its
    // slot already and confirms.
    uint16_t p1_buttons = 0;
    for (const input::PadState& pad : frames(1.6, 0)) {
        p1_buttons |= pad.buttons;
    }
    // All of P1's frames are gathered into one value, so equality also proves that no other
    // direction, such as down, was pressed on the way.
    EXPECT_EQ(p1_buttons, ac::DPAD_RIGHT);
    bool confirmed = false;
    for (const input::PadState& pad : frames(0.25, 1)) {
        confirmed = confirmed || pad.analog[0] == 255;
    }
    EXPECT_TRUE(confirmed);
    // Leaving the select screen is noticed by the count of fight setups, not by the confirm press
    // itself.
    game::Counters().fight_setups.fetch_add(1);
    StepPort(0);
    EXPECT_EQ(phase(), autopilot::PHASE_DONE);
}

// GridPath returns the first direction of the shortest way: 0 is left, 1 right, 3 down, and -1
// means there is no step to take. From slot 0 to 3, right takes three steps and left, round the
// row of eight, takes five. With slots 5 to 7 skipped, left lands on 4 and then 3, two steps, and
// wins.
TEST_F(EditionCAutopilotTest, GridPathsFollowTheGamesCursorRule) {
    struct Case {
        const char* what;
        uint32_t slot7_character;
        bool hide_5_and_6;
        int32_t from, to, direction;
    };
    const Case cases[] = {
        {"right is shorter", 7, false, 0, 3, 1},
        {"character 62's slot is skipped, so left is shorter", 62, true, 0, 3, 0},
        {"characters not open are skipped too", 7, true, 0, 3, 0},
        {"down", 7, false, 0, 16, 3},
        {"the same slot", 7, false, 12, 12, -1},
        {"a target past the grid", 7, false, 12, 64, -1},
    };
    for (const Case& c : cases) {
        PutWrappingGrid();
        guesttest::Put<uint32_t>(ac::GRID_SLOTS_WORD + 7 * ac::GRID_SLOT_BYTES, c.slot7_character);
        if (c.hide_5_and_6) {
            // Closes characters 5 and 6, and 7 as well unless slot 7 holds character 62. In that
            // case no bit is closed for slot 7, so it can only be skipped because of the
            // character's number.
            guesttest::Put<uint64_t>(
                ac::AVAILABILITY_MASKS[0],
                ~uint64_t{0} & ~(uint64_t{1} << 5) & ~(uint64_t{1} << 6) &
                    (c.slot7_character == 62 ? ~uint64_t{0} : ~(uint64_t{1} << 7)));
        }
        EXPECT_EQ(autopilot::GridPath(c.from, c.to), c.direction) << c.what;
    }
    // 62 is refused by its number, and 64 lies past the last bit of a 64-bit mask.
    EXPECT_FALSE(autopilot::Selectable(62));
    EXPECT_FALSE(autopilot::Selectable(64));
}

TEST_F(EditionCAutopilotTest, AnUnreachableTargetGivesNoPathAndTheCursorPressesRight) {
    for (uint32_t slot = 0; slot < 64; ++slot) {
        for (uint32_t direction = 0; direction < 4; ++direction) {
            // Every move stays on the left half.
            const uint32_t to = slot % 8 < 4 ? slot : slot - 4;
            // Each slot has four neighbour words of four bytes, hence 16 bytes a slot. Slots 0 to
            // 3 of a row lead back to themselves and 4 to 7 lead four to the left, so nothing ever
            // leads to slot 5.
            guesttest::Put<uint32_t>(ac::GRID_NEIGHBOURS + slot * 16 + direction * 4, to);
        }
    }
    EXPECT_EQ(autopilot::GridPath(0, 5), -1);
    ac::Move move;
    ShowCharacterSelect();
    PutCursor(0, 0);
    autopilot::Request request;
    request.characters[0] = 5;
    autopilot::Shared().request = request;
    ac::SlotMove(0, move);
    // With no path the cursor still moves, to the right, and does not confirm the wrong character.
    EXPECT_EQ(move.buttons, ac::DPAD_RIGHT);
    EXPECT_EQ(move.press, 0);
}

// The other player's words come in two forms. A single word starting with 0xC5 only tells where
// its cursor is, so P2's cursor follows it while GetPick stays false and the target stays
// PEER_PICKS. Three words are a pick: character, costume and arena.
TEST_F(EditionCAutopilotTest, ACursorReportMovesTheMirrorAndIsNoPick) {
    autopilot::Request request;
    request.mode = 6;
    request.side = 0;
    request.hand_pick[1] = true;
    request.words[0] = "2";
    startAtHold(request);
    PutSelectState(0, 1);
    PutSelectState(1, 1);
    PutCursor(0, 2);
    PutCursor(1, 2);
    ShowCharacterSelect();
    StepPort(0);
    ASSERT_EQ(phase(), static_cast<int32_t>(Phase::Select));
    PutPeerPicks({0xC5000005});
    uint16_t p2_buttons = 0;
    for (const input::PadState& pad : frames(1.7, 1)) {
        p2_buttons |= pad.buttons;
        EXPECT_EQ(pad.analog[0], 0); // a mirror never confirms
    }
    EXPECT_EQ(p2_buttons, ac::DPAD_RIGHT); // from slot 2 toward slot 5
    int32_t character = 0;
    uint32_t costume = 0;
    EXPECT_FALSE(autopilot::GetPick(1, character, costume));
    EXPECT_EQ(autopilot::Target(1), autopilot::PEER_PICKS);
    // A pick of a character the grid holds is taken, with its costume and arena bounded.
    PutPeerPicks({5, 0xFF, 70});
    frames(0.1);
    ASSERT_TRUE(autopilot::GetPick(1, character, costume));
    EXPECT_EQ(character, 5);
    // Costume 0xFF is cut down to 3, the highest of the four combinations of costume and colours.
    // Arena 70 is dropped, and -1 means none is requested.
    EXPECT_EQ(costume, 3u);
    EXPECT_EQ(autopilot::RequestedArena(1), -1);
}

// The sending side of the same exchange: until player 2 has picked, its cursor's slot 4 goes out
// as 0xC5000004, and port 1 is reported as the one picking by hand.
TEST_F(EditionCAutopilotTest, ThisPlayersPickIsSentWithItsCostumeAndArena) {
    autopilot::Request request;
    request.mode = 6;
    request.side = 1;
    request.hand_pick[1] = true;
    startAtHold(request);
    PutSelectState(0, 1);
    PutSelectState(1, 1);
    PutCursor(1, 4);
    ShowCharacterSelect();
    StepPort(0);
    frames(1.6);
    EXPECT_EQ(OwnPicks(), std::vector<uint32_t>{0xC5000004});
    EXPECT_EQ(autopilot::HandPickPort(), 1);
    guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_UNDER_CURSOR[1], 4);
    // Colours 1 are sent as costume 2, because the costume flag is bit 0 of the number sent and
    // the colours are bit 1. The third word, 12, is the track word.
    guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COLOURS[1], 1);
    guesttest::Put<int32_t>(game::TRACK_WORD, 12);
    PutSelectState(1, 2);
    frames(0.1);
    EXPECT_EQ(OwnPicks(), (std::vector<uint32_t>{4, 2, 12}));
    EXPECT_EQ(autopilot::HandPickPort(), -1);
    EXPECT_EQ(autopilot::RequestedArena(1), 12);
}

// A costume waits for its own player's select state to become 2. P2's pick is known early here,
// but writing it has to wait for that state.
TEST_F(EditionCAutopilotTest, PendingCostumesGoIntoTheSelectScreenOnceBothHavePicked) {
    autopilot::Request request;
    request.mode = 6;
    request.side = 0;
    request.words[0] = "4";
    request.costume_flags[0] = 1;
    request.hand_pick[1] = true;
    LogLines log;
    startAtHold(request);
    EXPECT_EQ(log.starting("autopilot: P1 keeps"),
              std::vector<std::string>{"4 autopilot: P1 keeps character 4, costume 1"});
    PutSelectState(0, 2);
    PutSelectState(1, 1);
    ShowCharacterSelect();
    StepPort(0);
    PutPeerPicks({4, 1});
    frames(1.6);
    // P1 has picked: its costume is written; P2's waits for its pick.
    EXPECT_EQ(guesttest::Get<uint32_t>(SCREEN + ac::SCREEN_COSTUME[0]), 1u);
    EXPECT_EQ(guesttest::Get<uint32_t>(SCREEN + ac::SCREEN_COSTUME[1]), 0u);
    PutSelectState(1, 2);
    frames(0.1);
    EXPECT_EQ(guesttest::Get<uint32_t>(SCREEN + ac::SCREEN_COSTUME[1]), 1u);
    // The same character in the same costume: P2 takes the other colours.
    EXPECT_EQ(guesttest::Get<uint32_t>(SCREEN + ac::SCREEN_COLOURS[0]), 0u);
    EXPECT_EQ(guesttest::Get<uint32_t>(SCREEN + ac::SCREEN_COLOURS[1]), 1u);
}

// In mode 4, port 0 moves P1 while P1's state is 1, then P2 once P1's is 2 and P2's is 1. In other
// combinations it moves nobody, and port 1 never has a player. In mode 6, port 1 has player 1
// again.
TEST_F(EditionCAutopilotTest, InModeFourPortZeroPicksForBothPlayers) {
    guesttest::Put<uint32_t>(game::MODE_WORD, 4);
    struct Case {
        uint32_t p1_state, p2_state;
        int32_t port0, port1;
    };
    const Case cases[] = {{1, 1, 0, -1}, {2, 1, 1, -1}, {2, 0, -1, -1}, {0, 1, -1, -1}};
    for (const Case& c : cases) {
        PutSelectState(0, c.p1_state);
        PutSelectState(1, c.p2_state);
        EXPECT_EQ(autopilot::SlotPlayer(0), c.port0) << c.p1_state << c.p2_state;
        EXPECT_EQ(autopilot::SlotPlayer(1), c.port1) << c.p1_state << c.p2_state;
    }
    guesttest::Put<uint32_t>(game::MODE_WORD, 6);
    EXPECT_EQ(autopilot::SlotPlayer(1), 1);
    EXPECT_EQ(autopilot::SlotPlayer(-1), -1);
}

// In mode 0 the test lifts player 0's health from 0.25 to 0.5 and drops the other's from 0.75 to
// 0.01. In mode 6 it must leave player 0's health alone.
TEST_F(EditionCAutopilotTest, TheOneHitTestWorksOnEditionCsHealth) {
    const uint32_t health[2] = {game::PLAYER_RECORDS[0] + game::PLAYER_HEALTH,
                                game::PLAYER_RECORDS[1] + game::PLAYER_HEALTH};
    guesttest::Put<uint32_t>(game::MODE_WORD, 0);
    guesttest::Put(health[0], 0.25f);
    guesttest::Put(health[1], 0.75f);
    autopilot::OneHitTest(0);
    EXPECT_EQ(guesttest::Get<float>(health[0]), 0.5f);
    EXPECT_EQ(guesttest::Get<float>(health[1]), 0.01f);
    guesttest::Put<uint32_t>(game::MODE_WORD, 6);
    guesttest::Put(health[0], 0.25f);
    autopilot::OneHitTest(0);
    EXPECT_EQ(guesttest::Get<float>(health[0]), 0.25f);
}

// Kart names lose their "kart_" and last extension, so "sled v2" finds kart_Sled.v2.xbr. An
// unknown or empty word gives kart 0 to P1 and 1 to P2, and 13 comes round to 3. When both ask for
// kart 3, P2 gets 4.
TEST_F(EditionCAutopilotTest, KartWordsAndTracksAtTheStartOfTheKartSelect) {
    PutKartNames({"kart_Bolt.xbr", "kart_Crane.xbr", "odd.name_", "kart_Sled.v2.xbr"});
    struct Case {
        const char* p1;
        const char* p2;
        const char* track;
        uint32_t counter;
        int32_t kart1, kart2;
        uint32_t wanted;
    };
    const Case cases[] = {
        {"3", "3", "7", 12, 3, 4, 7},       {"", "", "", 12, 0, 1, 45},
        {"crane", "bolt", "", 3, 1, 0, 46}, {"sled v2", "-", "", 0, 3, 1, 43},
        {"13", "9", "", 4, 3, 9, 47},       {"name", "nothing", "", 0, 0, 1, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p1) + "/" + c.p2);
        freshGame();
        ASSERT_TRUE(begin("motor", c.p1, c.p2, c.track));
        // Called after begin so that the case's own counter decides. Without a track word the
        // wanted track is 43 plus the counter's remainder by five: 12 gives 45 and 4 gives 47,
        // even if the screen does not offer it.
        autopilot::SetTrack(c.counter, c.track);
        passSettle();
        KartSelectSimulator game({43, 44, 45});
        StepPort(0);
        ASSERT_EQ(phase(), autopilot::PHASE_KART_SELECT);
        EXPECT_EQ(autopilot::Target(0), c.kart1);
        EXPECT_EQ(autopilot::Target(1), c.kart2);
        EXPECT_EQ(autopilot::WantedTrack(), c.wanted);
    }
}

TEST_F(EditionCAutopilotTest, TheKartSelectBringsUpTheTrackAndBothKarts) {
    ASSERT_TRUE(begin("motor", "4", "2"));
    autopilot::SetTrack(12, "");
    passSettle();
    KartSelectSimulator game({43, 44, 45, 46, 47});
    game.run(40);
    // Counter 12 asks for track 45, two presses on from 43.
    EXPECT_EQ(game.trackPresses(), 2u);
    EXPECT_EQ(guesttest::Get<uint32_t>(game::TRACK_WORD), 45u);
    EXPECT_EQ(KartSelectSimulator::kart(0), 4);
    EXPECT_EQ(KartSelectSimulator::kart(1), 2);
    EXPECT_EQ(SelectStateOf(0), 2u);
    EXPECT_EQ(SelectStateOf(1), 2u);
    game::Counters().race_loads.fetch_add(1);
    StepPort(0);
    EXPECT_EQ(phase(), autopilot::PHASE_DONE);
}

// Track 7 is not among those offered and the karts never change, so only the limits end the
// search: 12 presses for the track and 40 for each kart. Then what is showing gets taken, so the
// select screen cannot hold the autopilot forever.
TEST_F(EditionCAutopilotTest, TheKartSelectStopsAtItsPressLimits) {
    ASSERT_TRUE(begin("motor", "5", "6", "7"));
    passSettle();
    LogLines log;
    KartSelectSimulator game({43, 44, 45}, true);
    game.run(60);
    EXPECT_TRUE(game.trackTaken());
    EXPECT_EQ(game.trackPresses(), 12u);
    EXPECT_EQ(game.kartPresses(0), 40u);
    EXPECT_EQ(game.kartPresses(1), 40u);
    EXPECT_EQ(SelectStateOf(0), 2u);
    EXPECT_EQ(SelectStateOf(1), 2u);
    EXPECT_EQ(log.starting("autopilot: P1's kart"),
              std::vector<std::string>{
                  "3 autopilot: P1's kart 5 never came up (on 0): readied as it is"});
}

// A word starting with 0xCA reports the other PC's kart. An impossible number leaves the target at
// PEER_PICKS, and only a usable one lets P2 move to that kart and ready.
TEST_F(EditionCAutopilotTest, AKartReportFromTheOtherPcBecomesItsTarget) {
    autopilot::Request request;
    request.mode = 7;
    request.side = 0;
    request.hand_pick[1] = true;
    request.words[0] = "1";
    startAtHold(request);
    KartSelectSimulator game({43, 44, 45});
    StepPort(0);
    ASSERT_EQ(phase(), autopilot::PHASE_KART_SELECT);
    EXPECT_EQ(autopilot::Target(1), autopilot::PEER_PICKS);
    PutPeerPicks({0xCA00000C}); // no kart
    game.run(8);
    EXPECT_EQ(autopilot::Target(1), autopilot::PEER_PICKS);
    EXPECT_EQ(SelectStateOf(1), 1u); // joined, but not readied on a guess
    PutPeerPicks({0xCA000003});
    game.run(20);
    EXPECT_EQ(autopilot::Target(1), 3);
    EXPECT_EQ(KartSelectSimulator::kart(1), 3);
    EXPECT_EQ(SelectStateOf(1), 2u);
}

TEST_F(EditionCAutopilotTest, UnlocksOpenEveryCharacterButSixtyTwo) {
    // Bits 0 and 62 are set: character 62 counts as already open in the first mask, but not in the
    // second.
    guesttest::Put<uint64_t>(ac::AVAILABILITY_MASKS[0], 0x4000000000000001ull);
    autopilot::Shared().request = {};
    autopilot::UnlockAll();
    // Unlocking adds every bit except 62 and keeps that one where it was already set.
    EXPECT_EQ(guesttest::Get<uint64_t>(ac::AVAILABILITY_MASKS[0]), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(guesttest::Get<uint64_t>(ac::AVAILABILITY_MASKS[1]), 0xBFFFFFFFFFFFFFFFull);
    for (const uint32_t open : ac::OPEN_WORDS) {
        EXPECT_EQ(guesttest::Get<uint64_t>(open), ~uint64_t{0});
    }
    guesttest::Put<uint64_t>(ac::AVAILABILITY_MASKS[0], 0x4000000000000001ull);
    // With a side set, bit 62 is cleared even where it was open, so the mask no longer depends on
    // what was unlocked before.
    autopilot::Shared().request.side = 1;
    autopilot::UnlockAll();
    EXPECT_EQ(guesttest::Get<uint64_t>(ac::AVAILABILITY_MASKS[0]), 0xBFFFFFFFFFFFFFFFull);
    // The request is shared state, so side 1 is taken out again before the test ends.
    autopilot::Shared().request = {};
}

} // namespace
