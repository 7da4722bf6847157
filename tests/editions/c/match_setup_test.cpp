/*
 * Checks how a start request and the players' picks end up in the game's memory. Most tests write
 * guest words such as the arena list or the player records, call launcher_link, GameAdapter or a
 * hook, and read words and log lines back. ApplyOptions leaves its options in force as shared
 * match state that the hooks consult, so it has to run before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/framedata_table.h"
#include "editions/c/game_state.h"
#include "editions/c/match_setup.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/c/select_fixture.h"
#include "tests/editions/start_requests.h"

extern "C" {
void sub_000982D0(X86Context&, uint8_t*);
void sub_002056E0(X86Context&, uint8_t*);
void sub_00235AF0(X86Context&, uint8_t*);
void sub_0025D2D0(X86Context&, uint8_t*);
void sub_00207930(X86Context&, uint8_t*);
void sub_002A93AE(X86Context&, uint8_t*);
}

namespace {

using namespace edition_c;
using guesttest::Pops;

// No test expects this value to be written, so a word that still holds it was not touched by the
// call under test.
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

StartRequest start(const char* mode, uint32_t seed = 0, const char* stage = "") {
    StartRequest request;
    request.mode = mode;
    request.seed = seed;
    request.stage = stage;
    request.rounds = 2;
    return request;
}

// Puts known values under the words that ApplyOptions may write: an empty arena list, and
// UNTOUCHED in the place, the unlock word and four options. The base SetUp runs first and the base
// TearDown last, so the match state is reset while the base fixture is still up.
class EditionCMatchSetupTest : public EditionCAutopilotTest {
protected:
    void SetUp() override {
        EditionCAutopilotTest::SetUp();
        match::ResetForTests();
        putArenaList({});
        guesttest::Put<uint32_t>(game::ARENA_LIST_PLACE, UNTOUCHED);
        guesttest::Put<uint32_t>(match::ARENA_OPEN_WORD, UNTOUCHED);
        for (const uint32_t option :
             {game::WINS_NEEDED, game::ROUND_TIME, game::BLOOD, game::DEATH_TRAPS}) {
            guesttest::Put<uint32_t>(option, UNTOUCHED);
        }
    }
    void TearDown() override {
        match::ResetForTests();
        EditionCAutopilotTest::TearDown();
    }
    // Stores the arenas as consecutive dwords closed by -1: {30, 31, 32} fills offsets 0, 4 and 8
    // and ends at 12. Entries of an earlier, longer list stay behind the -1.
    static void putArenaList(const std::vector<int32_t>& arenas) {
        for (uint32_t i = 0; i < arenas.size(); ++i) {
            guesttest::Put<int32_t>(game::ARENA_LIST + 4 * i, arenas[i]);
        }
        guesttest::Put<int32_t>(game::ARENA_LIST + 4 * static_cast<uint32_t>(arenas.size()), -1);
    }
    static uint32_t get(uint32_t address) { return guesttest::Get<uint32_t>(address); }
};

// Which modes a netplay player picks by hand in, and with costume flags.
TEST_F(EditionCMatchSetupTest, AStartsRequestPicksByHandInTheFightModesOnline) {
    const start_requests::ModeRow rows[] = {
        {"motor", 7, true, false},   {"sparring", 6, true, true},   {"quorl", 6, true, true},
        {"versus", 6, false, false}, {"practice", 9, false, false},
    };
    start_requests::ExpectStartRequests(rows);
}

TEST_F(EditionCMatchSetupTest, TheArenaPlaceComesFromTheSeedOrTheStage) {
    struct Case {
        std::vector<int32_t> list;
        uint32_t seed;
        const char* stage;
        uint32_t place;
    };
    // The place is an index into the list. Seed 12 over five arenas gives 12 % 5 = 2, unless the
    // stage is a number found on the list: 34 sits at index 4. In the third row 34 sits at 1 and
    // 4, and the later one is taken instead of the seed's 0.
    const Case cases[] = {
        {{30, 31, 32, 33, 34}, 12, "", 2},   {{30, 31, 32, 33, 34}, 12, "34", 4},
        {{30, 34, 32, 33, 34}, 0, "34", 4},  // the last place of that arena
        {{30, 31, 32, 33, 34}, 12, "99", 2}, // not on the list: the seed's place
        {{30, 31, 32, 33, 34}, 12, "x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        putArenaList(c.list);
        LogLines log;
        launcher_link::ApplyOptions(start("quorl", c.seed, c.stage));
        EXPECT_EQ(get(game::ARENA_LIST_PLACE), c.place);
        EXPECT_EQ(guesttest::Get<uint64_t>(match::ARENA_OPEN_WORD), ~uint64_t{0});
        EXPECT_EQ(log.starting("link: arena").size(), 1u);
    }
}

TEST_F(EditionCMatchSetupTest, AnEmptyListLeavesThePlaceAndTheUnlockAlone) {
    LogLines log;
    StartRequest request = start("sparring", 12);
    request.traps = true;
    launcher_link::ApplyOptions(request);
    EXPECT_EQ(get(game::ARENA_LIST_PLACE), UNTOUCHED);
    EXPECT_EQ(get(match::ARENA_OPEN_WORD), UNTOUCHED);
    EXPECT_EQ(get(game::WINS_NEEDED), 2u);
    EXPECT_EQ(get(game::ROUND_TIME), 95u);
    EXPECT_EQ(get(game::BLOOD), 3u);
    EXPECT_EQ(get(game::DEATH_TRAPS), 1u);
    EXPECT_EQ(log.starting("link: round"),
              std::vector<std::string>{"4 link: round time none, blood 3, death traps on"});
}

TEST_F(EditionCMatchSetupTest, AKartRaceWritesNoOptionsAndTakesItsTrack) {
    // A filled list, so that the untouched place follows from the mode and not from an empty list.
    putArenaList({30, 31, 32});
    launcher_link::ApplyOptions(start("motor", 12, ""));
    EXPECT_EQ(get(game::ARENA_LIST_PLACE), UNTOUCHED);
    EXPECT_EQ(get(game::ROUND_TIME), UNTOUCHED);
    EXPECT_FALSE(match::CurrentSetup().active);
    // The option hooks write nothing while no options are in force.
    guest.callHook(sub_00235AF0, {match::OPTIONS_BLOCK}, Pops::Forwarded(0));
    EXPECT_EQ(get(game::ROUND_TIME), UNTOUCHED);
    // The track: seed 12 gives 45 when the kart select begins.
    ASSERT_TRUE(begin("motor"));
    autopilot::SetTrack(12, "");
    passSettle();
    KartSelectSimulator game({43});
    StepPort(0);
    EXPECT_EQ(autopilot::WantedTrack(), 45u);
}

TEST_F(EditionCMatchSetupTest, TheOptionHooksKeepTheOptionsInForce) {
    launcher_link::ApplyOptions(start("quorl"));
    guesttest::Put<uint32_t>(game::ROUND_TIME, 30);
    guest.callHook(sub_00235AF0, {0x00700000}, Pops::Forwarded(0)); // another block
    EXPECT_EQ(get(game::ROUND_TIME), 30u);
    // The hook goes by its block argument: with another block the 30 stayed, with OPTIONS_BLOCK
    // the 90 from ApplyOptions is put back.
    guest.callHook(sub_00235AF0, {match::OPTIONS_BLOCK}, Pops::Forwarded(0));
    EXPECT_EQ(get(game::ROUND_TIME), 90u);
    const uint32_t before = fixture::Calls(0x0025D2D0);
    EXPECT_EQ(guest.callHook(sub_0025D2D0, {}, Pops::AtOnce()), 0u);
    EXPECT_EQ(fixture::Calls(0x0025D2D0), before); // answered without the game
}

TEST_F(EditionCMatchSetupTest, MatchResults) {
    struct Case {
        const char* mode;
        uint32_t words[7];
        int winner, p1, p2;
    };
    // In a kart race words 5 and 6 are the places of players 1 and 2, and the lower one wins: 2
    // and 1 give the race to player 2, scored 0 to 1. Equal places, a place of 0, or a 0 in word 4
    // leave no winner. In quorl words 0 and 1 are the round wins, and 1 to 1 still reports both
    // scores while the winner is 0.
    const Case cases[] = {
        {"motor", {0, 0, 7, 0, 1, 2, 1}, 2, 0, 1},
        {"motor", {0, 0, 7, 0, 1, 1, 2}, 1, 1, 0},
        {"motor", {0, 0, 7, 0, 1, 2, 2}, 0, 0, 0},
        {"motor", {0, 0, 7, 0, 1, 0, 1}, 0, 0, 0},
        {"motor", {0, 0, 7, 0, 0, 2, 1}, 0, 0, 0},
        {"quorl", {2, 1, 6}, 1, 2, 1},
        {"quorl", {1, 2, 6}, 2, 1, 2},
        {"quorl", {1, 1, 6}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        MatchSummary summary;
        for (int i = 0; i < 7; ++i) {
            summary.words[i] = c.words[i];
        }
        // Starting at -1 shows that all three results are written even when the call returns
        // false.
        int winner = -1, p1 = -1, p2 = -1;
        EXPECT_EQ(GameAdapter::ReadMatchResult(start(c.mode), summary, 2, winner, p1, p2),
                  c.winner != 0);
        EXPECT_EQ(winner, c.winner);
        EXPECT_EQ(p1, c.p1);
        EXPECT_EQ(p2, c.p2);
    }
}

TEST_F(EditionCMatchSetupTest, TheCapturedCharactersAreReadExceptInAKartRace) {
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[0] + game::PLAYER_CHARACTER, 12);
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER, 63);
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_COSTUME, 0x17);
    int32_t characters[2] = {-1, -1};
    int64_t costumes[2] = {-1, -1};
    EXPECT_FALSE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, costumes));
    X86Context context{};
    // The characters come from a capture, not from the live records: the same quorl request fails
    // before this call and succeeds after it.
    launcher_link::CaptureMatchPicks(context);
    EXPECT_FALSE(GameAdapter::ReadMatchCharacters(start("motor"), characters, costumes));
    EXPECT_EQ(characters[0], -1);
    ASSERT_TRUE(GameAdapter::ReadMatchCharacters(start("quorl"), characters, costumes));
    EXPECT_EQ(characters[0], 12);
    EXPECT_EQ(characters[1], 63);
    // Of the costume word 0x17 the two low bits remain: 0x17 & 3 = 3.
    EXPECT_EQ(costumes[1], 3);
}

TEST_F(EditionCMatchSetupTest, ARematchOfAKartRaceEntersTheKartSelect) {
    autopilot::ResetForTests(start_up);
    autopilot::Go();
    game::Counters().main_menu_visits.fetch_add(1);
    StepPort(0);
    StartRequest request = start("motor", 3);
    request.online = true;
    // Side 1 makes this PC player 2, so target 0 belongs to the peer and target 1 is ours.
    request.side = 1;
    ASSERT_TRUE(GameAdapter::ApplyStart(request));
    EXPECT_FALSE(match::LinkMatch()); // a kart race is never a link match
    EXPECT_TRUE(GameAdapter::AutopilotBusy());
    GameAdapter::ApplyRematch(request);
    EXPECT_EQ(autopilot::CurrentPhase(), autopilot::PHASE_KART_SELECT);
    EXPECT_EQ(autopilot::Target(0), autopilot::PEER_PICKS); // by hand on the other PC
    EXPECT_EQ(autopilot::Target(1), autopilot::ANY_CHARACTER);
    request.mode = "quorl";
    launcher_link::ApplyOptions(request);
    EXPECT_TRUE(match::LinkMatch());
}

// Adds the two inputs of the arena choice: the players' picks in ac::Own() and the game's arena
// table in guest memory. A link match must be in force for the hook to use them.
class EditionCArenaChoiceTest : public EditionCMatchSetupTest {
protected:
    // Both players' picked arenas, as the pick exchange keeps them.
    static void pickArenas(int32_t p1, int32_t p2) {
        ac::Own().players[0].arena = p1;
        ac::Own().players[1].arena = p2;
    }
    void linkMatch(uint32_t seed) {
        StartRequest request = start("quorl", seed);
        request.online = true;
        launcher_link::ApplyOptions(request);
    }
    // The game's arena table: {arena, data address, 0} entries, then one outside the data.
    static void putArenaTable(const std::vector<int32_t>& arenas) {
        // Runs one past the arenas to write the closing entry. For {40, 41} the data addresses are
        // 0x00500000 and 0x00500100, and the entry at offset 24 gets arena 0 with 0x00100000. The
        // third dword of an entry is not written here.
        for (uint32_t i = 0; i <= arenas.size(); ++i) {
            const uint32_t entry = match::ARENA_TABLE + 12 * i;
            const bool end = i == arenas.size();
            guesttest::Put<int32_t>(entry, end ? 0 : arenas[i]);
            guesttest::Put<uint32_t>(entry + 4, end ? 0x00100000 : 0x00500000 + 0x100 * i);
        }
    }
};

TEST_F(EditionCArenaChoiceTest, TheSeedDecidesBetweenTwoValidArenas) {
    putArenaList({30, 31, 32});
    putArenaTable({40, 41});
    struct Case {
        uint32_t seed;
        int32_t p1, p2;
        int32_t choice;
    };
    // An arena counts when it is on the list or in the game's table. If both players' arenas
    // count, 0x80 takes player 2's and 0x7F player 1's. If one counts it is taken whatever the
    // seed, as with 40 in the row of 0x7F and -1.
    const Case cases[] = {
        {0x80, 30, 41, 41}, {0x7F, 30, 41, 30}, // both valid
        {0x80, 30, 60, 30},                     // past 55
        {0x80, 33, 31, 31},                     // on neither list
        {0x7F, -1, 40, 40},                     // only the game's table
        {0x80, 42, 39, -1},                     // none: the screen's choice is left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        linkMatch(c.seed);
        pickArenas(c.p1, c.p2);
        // The 5 is not among the expected choices, so the value read after the call was written by
        // the hook.
        guesttest::Put<int32_t>(game::TRACK_WORD, 5);
        guest.callHook(sub_000982D0, {}, Pops::Forwarded(0));
        EXPECT_EQ(guesttest::Get<int32_t>(game::TRACK_WORD), c.choice);
    }
    // Outside a link match the hook leaves the choice to the game.
    match::ResetForTests();
    // Arena 30 is valid for both players, so the missing link match is what keeps the 5.
    pickArenas(30, 30);
    guesttest::Put<int32_t>(game::TRACK_WORD, 5);
    guest.callHook(sub_000982D0, {}, Pops::Forwarded(0));
    EXPECT_EQ(guesttest::Get<int32_t>(game::TRACK_WORD), 5);
    pickArenas(-1, -1);
}

TEST_F(EditionCArenaChoiceTest, TheSelectEndHandsOverTheAgreedPicksApartInColours) {
    linkMatch(0);
    ShowCharacterSelect();
    ac::Own().players[0] = {};
    ac::Own().players[1] = {};
    ac::Own().players[0].character = 9;
    ac::Own().players[0].costume = 1;
    ac::Own().players[1].character = 9;
    ac::Own().players[1].costume = 1;
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[0] + game::PLAYER_CHARACTER, 9);
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER, 4);
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_COSTUME, 0x10);
    LogLines log;
    guest.callHook(sub_002056E0, {}, Pops::Forwarded(0));
    EXPECT_EQ(get(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER), 9u);
    // Costume 1 goes to bit 0 and colours 1 to bit 1, while the 0x10 already there is kept: 0x10 |
    // 1 | 2 = 0x13.
    EXPECT_EQ(get(game::PLAYER_RECORDS[1] + game::PLAYER_COSTUME), 0x13u);
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COSTUME[1]), 1u);
    // Both picks are character 9 in costume 1, so player 2 gets the other colours and player 1 has
    // 0.
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[1]), 1u);
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[0]), 0u);
    EXPECT_EQ(log.starting("link: P2 ends").size(), 1u);
    EXPECT_TRUE(log.starting("link: P1 ends").empty());
    ac::Own().players[0] = {};
    ac::Own().players[1] = {};
}

TEST_F(EditionCMatchSetupTest, OutsideALinkMatchTheSelectEndKeepsEqualCostumesApart) {
    ShowCharacterSelect();
    for (int player = 0; player < 2; ++player) {
        guesttest::Put<uint32_t>(game::PLAYER_RECORDS[player] + game::PLAYER_CHARACTER, 7);
        guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COSTUME[player], 1);
        guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COLOURS[player], 1);
    }
    guest.callHook(sub_002056E0, {}, Pops::Forwarded(0));
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[1]), 0u);
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[0]), 1u);
    // Without the select screen's object nothing is read or written.
    game::Counters().select_screen.store(0);
    // Makes the colours equal again: with a screen object the hook would turn this 1 into 0, as
    // above.
    guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COLOURS[1], 1);
    guest.callHook(sub_002056E0, {}, Pops::Forwarded(0));
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[1]), 1u);
}

TEST_F(EditionCMatchSetupTest, APickHeldWithLtTakesTheOtherColours) {
    ShowCharacterSelect();
    input::PadState first{};
    pads::FilterPad(0, &first); // the filter's start, then its delay
    // Without this step the filter's delay would still be running when the first case presses LT.
    host::clock::Advance(2'000'000'000);
    constexpr uint32_t PORT_WORD = 0x00601F00;
    guesttest::Put<uint32_t>(PORT_WORD, 9); // no port: the player's own
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[0] + game::PLAYER_PORT, 0);
    // Plays the game's part: the select state goes from 1 to 2 inside the call, and that change is
    // what the hook takes for a pick.
    fixture::SetFake(0x00207930, [](X86Context& context, uint8_t*) {
        PutSelectState(0, 2);
        guest::Return(context, 0, 0);
    });
    struct Case {
        uint8_t lt;
        uint32_t port_pointer;
        uint32_t colours;
    };
    // PORT_WORD holds 9 and 0x7FFF0000 cannot be read, so both fall back to the port in player 1's
    // record, 0, whose pad was filtered just before. The last column is also the number of log
    // lines expected.
    const Case cases[] = {
        {200, PORT_WORD, 1}, {0, PORT_WORD, 0}, {200, 0x7FFF0000, 1}, // unreadable: own port
    };
    for (const Case& c : cases) {
        input::PadState pad{};
        pad.analog[6] = c.lt;
        pads::FilterPad(0, &pad);
        EXPECT_EQ(pad.analog[6], 0); // the game never sees LT on the select screen
        // Back to not picked, since the fake left the state at 2 in the previous round.
        PutSelectState(0, 1);
        guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COLOURS[0], 0);
        LogLines log;
        guest.callHook(sub_00207930, {c.port_pointer}, Pops::AtOnce());
        EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[0]), c.colours);
        EXPECT_EQ(log.starting("colours: P1 picked holding LT").size(), c.colours);
    }
    // A player already picked before the call is left alone.
    guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_COLOURS[0], 0);
    // The last case pressed LT, so the state of 2 before the call is what keeps the colours at 0.
    guest.callHook(sub_00207930, {PORT_WORD}, Pops::AtOnce());
    EXPECT_EQ(get(SCREEN + ac::SCREEN_COLOURS[0]), 0u);
}

TEST_F(EditionCMatchSetupTest, TheFighterFixUpResetsBothWordsOfACommittedObject) {
    constexpr uint32_t OBJECT = 0x00601E00;
    guesttest::Put<uint32_t>(OBJECT + 40, 7);
    guesttest::Put<int32_t>(OBJECT + 44, -1);
    guest.callHook(sub_002A93AE, {OBJECT}, Pops::Forwarded(0));
    EXPECT_EQ(guesttest::Get<int32_t>(OBJECT + 40), -1);
    EXPECT_EQ(guesttest::Get<int32_t>(OBJECT + 44), -1);
    // The object's last bytes past the committed pages: left alone, and the game still runs.
    const uint32_t calls = fixture::Calls(0x002A93AE);
    // Offset 40 of this object lies 20 bytes past SCREEN + 0x2000. The hook must test the memory
    // before writing, and forward the call even when it skips the write.
    guest.callHook(sub_002A93AE, {SCREEN + 0x2000 - 20}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x002A93AE), calls + 1);
}

TEST_F(EditionCMatchSetupTest, TheFighterNameComesFromTheCharacterTable) {
    PutCharacterNames({"Vessa", "Mirrek"});
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[0] + game::PLAYER_CHARACTER, 1);
    // Character 64 gives no name, although the capture test reads 63 as a character.
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER, 64);
    ASSERT_NE(framedata::FighterRecord(0), nullptr);
    EXPECT_STREQ(framedata::FighterRecord(0), "Mirrek");
    EXPECT_EQ(framedata::FighterRecord(1), nullptr);
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER, 5); // no name
    EXPECT_EQ(framedata::FighterRecord(1), nullptr);
}

} // namespace
