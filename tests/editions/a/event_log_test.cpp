// Run with TQB_EVENT_LOG=1, TQB_ACTION=0x7 and TQB_AIO_LOG=1, read at start-up.

#include <gtest/gtest.h>

#include <string>

#include "editions/a/game_state.h"
#include "runtime/kernel/journal.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_00083570(X86Context&, uint8_t*);
void sub_0011DD20(X86Context&, uint8_t*);
void sub_000DCE60(X86Context&, uint8_t*);
void sub_000F2850(X86Context&, uint8_t*);
void sub_001BC170(X86Context&, uint8_t*);
void sub_0029B89F(X86Context&, uint8_t*);
void sub_000E0190(X86Context&, uint8_t*);
void sub_000E3770(X86Context&, uint8_t*);
void sub_0014EF20(X86Context&, uint8_t*);
void sub_002917B0(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using guesttest::Pops;

// Holds because the run sets TQB_ACTION to 0x7, which start-up reads as 7. The next test changes
// the override but leaves it at 7 again, so their order does not matter.
TEST_F(EditionATest, TheActionVariableSetsTheOverrideAtStartUp) {
    EXPECT_EQ(game::MenuActionOverride(), 7);
}

TEST_F(EditionATest, EveryEventIsTracedWithTheEventLog) {
    guesttest::Put<uint32_t>(game::MODE_WORD, 3);
    guesttest::Put<uint32_t>(0x00621018, 5);
    guesttest::Put<uint32_t>(0x00621084, 12);
    // Start-up left the override at 7, which would redirect the table's menu action 6 and add a
    // second line; -1 switches it off.
    game::SetMenuActionOverride(-1);
    struct Case {
        X86Func hook;
        std::vector<uint32_t> args;
        uint32_t return_address;
        const char* line;
    };
    const Case cases[] = {
        {sub_00083570, {}, 0x1000, "1 event: frame 0 fight setup #1, mode 3, characters 5 vs 12"},
        {sub_0011DD20, {}, 0x1000, "1 event: frame 0 chess quorl match starts"},
        {sub_000DCE60, {}, 0x1000, "1 event: frame 0 puzzle quorl match starts"},
        {sub_000F2850, {}, 0x1000, "1 event: frame 0 puzzle quorl match starts (two players)"},
        {sub_001BC170, {9}, 0x1000, "1 event: frame 0 game mode 3 -> 9"},
        {sub_0029B89F, {0xBEEF}, 0x0029C001, "1 event: frame 0 srand(0000BEEF) from 0029C001"},
        {sub_000E0190,
         {2, 0x00179A60},
         0x1000,
         "1 event: frame 0 state switch to 00179A60 (priority 2)"},
        {sub_000E3770, {}, 0x1000, "1 event: frame 0 main menu #1"},
        {sub_0014EF20, {1, 6}, 0x1000, "1 event: frame 0 menu action 6 from port 1"},
    };
    // A fresh LogLines per case and a comparison of the whole list mean that one extra event line
    // fails the case too. The return address matters for the srand case, whose line names its
    // caller, 0029C001.
    for (const Case& c : cases) {
        LogLines log;
        guest.callHook(c.hook, c.args, Pops::Forwarded(0), c.return_address);
        EXPECT_EQ(log.starting("event:"), std::vector<std::string>{c.line});
    }
    // Back to the start-up value. Action 8 now gives two lines, the trace at level 1 and then the
    // redirect's own at level 4.
    game::SetMenuActionOverride(7);
    LogLines log;
    guest.callHook(sub_0014EF20, {0, 8}, Pops::Forwarded(0));
    EXPECT_EQ(
        log.starting("event:"),
        (std::vector<std::string>{"1 event: frame 0 menu action 8 from port 0 (redirected)",
                                  "4 event: menu action 8 redirected to 7, both players in"}));
}

// The worker pass clears its scheduler's busy byte.
void finishingWorker(X86Context& context, uint8_t*) {
    guesttest::Put<uint8_t>(0x00700200 + 36, 0);
    guest::Pop(context, 0);
}

TEST_F(EditionATest, TheAioLogTracesEveryServicePass) {
    Commit(0x00700000, 0x1000);
    // The loader's word leads to 0x00700000, whose words at +4 and +8 span the four bytes from
    // 0x00700100 to 0x00700104: one entry, the scheduler at 0x00700200, with its busy byte at +36
    // set.
    guesttest::Put<uint32_t>(0x005F0E90, 0x00700000);
    guesttest::Put<uint32_t>(0x00700004, 0x00700100);
    guesttest::Put<uint32_t>(0x00700008, 0x00700104);
    guesttest::Put<uint32_t>(0x00700100, 0x00700200);
    guesttest::Put<uint8_t>(0x00700200 + 36, 1);
    fixture::SetFake(0x002911A0, finishingWorker);
    LogLines log;
    journal::Begin(1);
    guest.callHook(sub_002917B0, {}, Pops::Forwarded(0));
    journal::End();
    // No scheduler follows "busy " although the byte was 1 before the call, because the faked
    // worker pass cleared it.
    EXPECT_EQ(log.starting("aio:"),
              std::vector<std::string>{"1 aio: frame 0 pass 1: schedulers busy "});
}

} // namespace
