// Run with TQN_EVENT_LOG=1, TQN_ACTION=7, TQN_AIO_LOG=1 and TQN_NET_PEER set, read at start-up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/c/events.h"
#include "editions/c/game_state.h"
#include "editions/c/loader.h"
#include "editions/c/netplay_adapter.h"
#include "tests/editions/c/race_fixture.h"

extern "C" {
void sub_00258FF0(X86Context&, uint8_t*);
void sub_000E9F60(X86Context&, uint8_t*);
void sub_000983A0(X86Context&, uint8_t*);
void sub_001D9530(X86Context&, uint8_t*);
void sub_001DDDA0(X86Context&, uint8_t*);
void sub_0019CA30(X86Context&, uint8_t*);
void sub_0019F3D0(X86Context&, uint8_t*);
void sub_0039C6AB(X86Context&, uint8_t*);
}

namespace {

using edition_c::LogLines;
using edition_c::RaceTest;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

constexpr uint32_t PLAYER_JOIN = 0x001F8C00;
constexpr uint32_t MENU_ACTION = 0x001D9530;
constexpr uint32_t RACE_END_CALLER = 0x000F2340;

std::vector<uint32_t> g_joined;
uint32_t g_action = 0;

// Swaps two of the game's functions for fakes that record what the hooks pass on. A fake has to
// pop as many argument words as the test names in Pops::Forwarded: 2 for the menu action.
class EventLog : public RaceTest {
protected:
    void SetUp() override {
        RaceTest::SetUp();
        // The list of joined records starts empty in each test, but g_action keeps its last value,
        // so a test must send an action before it reads g_action.
        g_joined.clear();
        fixture::SetFake(PLAYER_JOIN, [](X86Context& context, uint8_t*) {
            g_joined.push_back(guest::Arg(context, 0));
            guest::Pop(context, 0);
        });
        fixture::SetFake(MENU_ACTION, [](X86Context& context, uint8_t*) {
            g_action = guest::Arg(context, 1);
            guest::Pop(context, 2);
        });
    }
};

// Player 0 picks action 6 and the hook forwards 7 in its place, after joining both player records
// in order. The first line reports the action as the player chose it, the second the one the game
// got.
TEST_F(EventLog, TheActionVariableTurnsVersusIntoAKartRaceWithBothPlayers) {
    // The override comes from the environment at start-up. Without it none of the later
    // expectations could hold, so the test stops here.
    ASSERT_EQ(game::MenuActionOverride(), 7);
    LogLines log;
    guest.callHook(sub_001D9530, {0, 6}, Pops::Forwarded(2));
    EXPECT_EQ(g_action, 7u);
    EXPECT_EQ(g_joined, (std::vector<uint32_t>{game::PLAYER_RECORDS[0], game::PLAYER_RECORDS[1]}));
    // The prefix is matched behind the leading number, yet the returned lines keep that number, so
    // the comparisons below check it too.
    const auto lines = log.starting("event:");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "4 event: frame 0 menu action 6 from player 0 (redirected)");
    EXPECT_EQ(lines[1], "1 event: menu action 6 redirected to 7, both players in");
}

// Sends each hook its own arguments and return address and expects one line back. The return
// address matters where the line names its caller, as in the mode change, the state switch and
// srand.
TEST_F(EventLog, EveryEventIsTraced) {
    // Gives the old mode of the first case, whose line reads 3 -> 7.
    setMode(3);
    const struct Case {
        X86Func hook;
        std::vector<uint32_t> args;
        uint32_t return_address;
        const char* line;
    } cases[] = {
        {sub_00258FF0, {7}, 0x00100000, "1 event: frame 0 game mode 3 -> 7 (from 00100000)"},
        {sub_000E9F60,
         {},
         0x1000,
         "1 event: frame 0 motor quorl race #0 set up, track 0, 0 players"},
        {sub_001DDDA0,
         {0x005025B0, 0, 0x00ABC000},
         0x1000,
         "4 event: frame 0 character select screen, block 00ABC000"},
        {sub_0019CA30,
         {3, 0x0019F3D0},
         0x0019CB00,
         "4 event: frame 0 state switch to 0019F3D0 (priority 3) from 0019CB00"},
        {sub_0039C6AB, {0xBEEF}, 0x0039D001, "1 event: frame 0 srand(0000BEEF) from 0039D001"},
    };
    for (const Case& c : cases) {
        // A new log for each case keeps the line count at 1, whatever the earlier cases wrote.
        LogLines log;
        guest.callHook(c.hook, c.args, Pops::Forwarded(0), c.return_address);
        const auto lines = log.starting("event:");
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0], c.line);
    }
    // The main menu is checked apart from the table because its line carries a running number. The
    // prefix ends at the #, so the test does not depend on that number.
    LogLines log;
    guest.callHook(sub_0019F3D0, {}, Pops::Forwarded(0));
    const auto lines = log.starting("event: frame 0 main menu #");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "4 ");
}

// Places are slots in finishing order, here 6, 9 and 2. Slot 9 was given no kart, so place 2 gets
// no line and slot 2 is still reported as place 3. The player number printed is the port plus one.
TEST_F(EventLog, TheRaceEndTracesEveryKnownPlace) {
    const uint32_t record = race();
    kart(record, 2, 0, 5);
    kart(record, 6, 1, 8);
    places(record, {6, 9, 2});
    LogLines log;
    // The return address is what marks this mode write as the end of a race. The prefix below then
    // keeps the hook's other lines out of the count.
    guest.callHook(sub_00258FF0, {1}, Pops::Forwarded(0), RACE_END_CALLER);
    const auto lines = log.starting("event: race place");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 event: race place 1: kart slot 6, player 2, kart 8, port 1");
    EXPECT_EQ(lines[1], "1 event: race place 3: kart slot 2, player 1, kart 5, port 0");
}

TEST_F(EventLog, ModesWrittenPastTheHookAreSeenAtTheNextFrame) {
    // The mode hook notes what it writes; a frame that finds the same mode says nothing.
    guest.callHook(sub_00258FF0, {4}, Pops::Forwarded(0));
    // Sets the word to the mode the hook has just been given, so the check at frame 10 compares 4
    // with 4.
    setMode(4);
    {
        // The inner scope ends this log before the next one is opened.
        LogLines log;
        events::LogModeWrites(10);
        EXPECT_TRUE(log.starting("event:").empty());
    }
    // Writes the mode word without the hook, which still has 4 noted. Frame 11 finds the
    // difference, logs it and notes 5, so frame 12 is silent.
    setMode(5);
    LogLines log;
    events::LogModeWrites(11);
    events::LogModeWrites(12);
    const auto lines = log.starting("event:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "1 event: frame 11 game mode 4 -> 5 (written directly)");
}

// Health and round wins are compared from frame to frame, while the timer is only printed. Frame
// 21 differs in the timer alone and gives no line; frame 22 has a new round win, and its line
// shows the timer at 39.
TEST_F(EventLog, TheFightStateIsTracedWhenItChanges) {
    // The fight setup runs before the log is opened, so no line of its own can enter the count.
    guest.callHook(sub_000983A0, {}, Pops::Forwarded(0));
    Put(game::PLAYER_RECORDS[0] + game::PLAYER_HEALTH, guesttest::FloatBits(0.5f));
    Put(game::PLAYER_RECORDS[1] + game::PLAYER_HEALTH, guesttest::FloatBits(1.0f));
    Put(game::ROUND_TIMER, 40u);
    LogLines log;
    events::LogFightState(20);
    Put(game::ROUND_TIMER, 39u); // the timer alone is no change
    events::LogFightState(21);
    Put(game::PLAYER_RECORDS[1] + game::PLAYER_ROUND_WINS, 1u);
    events::LogFightState(22);
    const auto lines = log.starting("event:");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "1 event: frame 20 health 0.500 / 1.000, round wins 0-0, round 0, winner 0, timer 40");
    EXPECT_EQ(
        lines[1],
        "1 event: frame 22 health 0.500 / 1.000, round wins 0-1, round 0, winner 0, timer 39");
}

TEST_F(EventLog, TheArenaListStartsAtItsFirstEntryAtFrameOne) {
    // Frame 2 is tried while the place is still 5. After frame 1 has put it to 0, a wrong second
    // write of 0 would go unseen.
    Put(game::ARENA_LIST_PLACE, 5u);
    netplay::ArenaListFromEnv(2);
    EXPECT_EQ(Get<uint32_t>(game::ARENA_LIST_PLACE), 5u);
    LogLines log;
    netplay::ArenaListFromEnv(1);
    EXPECT_EQ(Get<uint32_t>(game::ARENA_LIST_PLACE), 0u);
    EXPECT_EQ(log.starting("netplay: the arena list starts at its first entry").size(), 1u);
}

// Frame 299 gives nothing and frame 600, a multiple of 300, gives one line for the manager and one
// for each list entry.
TEST_F(EventLog, TheManagerIsLoggedEveryThreeHundredFrames) {
    constexpr uint32_t MANAGER = 0x00600000;
    Commit(MANAGER, 0x1000);
    Put(aio::MANAGER_WORD, MANAGER);
    // The list runs from the word at +4 up to the word at +8, which is its end. From 0x100 to
    // 0x108 are 8 bytes, so two schedulers.
    Put(MANAGER + 4, MANAGER + 0x100);
    Put(MANAGER + 8, MANAGER + 0x108);
    Put(MANAGER + 0x104, MANAGER + 0x200); // the first entry is empty
    Put(MANAGER + 0x200, MANAGER + 0x300); // its method table
    // The method table's word at 20 tells the scheduler's kind, and is the one printed as +0x14.
    Put(MANAGER + 0x300 + 20, aio::KIND_1);
    // A set word at 96 makes a scheduler of this kind busy, hence the 1 at the end of its line.
    Put(MANAGER + 0x200 + 96, 1u);
    Put(MANAGER + aio::UNDELIVERED, 2u);
    Put(aio::DEFERRED_WORK, 3u);
    LogLines log;
    aio::LogManager(299);
    EXPECT_TRUE(log.starting("aio:").empty());
    aio::LogManager(600);
    const auto lines = log.starting("aio:");
    ASSERT_EQ(lines.size(), 3u);
    char manager[96];
    std::snprintf(manager, sizeof manager,
                  "1 aio: frame 600 manager %08X schedulers 2, completions 2, deferred 3", MANAGER);
    EXPECT_EQ(lines[0], manager);
    // An empty entry is listed with zeros and busy -1, which keeps it apart from an idle
    // scheduler's 0.
    EXPECT_EQ(lines[1],
              "1 aio:   scheduler 00000000 vtable 00000000 (+8 00000000 +0x10 00000000 +0x14 "
              "00000000) busy -1");
    char scheduler[128];
    std::snprintf(
        scheduler, sizeof scheduler,
        "1 aio:   scheduler %08X vtable %08X (+8 00000000 +0x10 00000000 +0x14 %08X) busy 1",
        MANAGER + 0x200, MANAGER + 0x300, aio::KIND_1);
    EXPECT_EQ(lines[2], scheduler);
}

} // namespace
