/*
 * Tests three runtime behaviours through guest calls: dispatching completion routines, zeroing
 * fresh allocations, and checking an arena area's lights before the game updates them. Game
 * functions are replaced by fakes that return a value held in a global or record their arguments
 * in one. Each test lays out the guest words a hook reads, calls the hook, then checks the
 * recorded calls, guest bytes and log lines. The globals outlive a test, so CompletionRoutines
 * clears its record in SetUp and again before each table case.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/shell/game_code.h"
#include "runtime/training/completion/completion_routines.h"
#include "runtime/training/frame_hooks.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_001DD3B0(X86Context&, uint8_t*);
void sub_000DEFF0(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using edition_a::PopWords;
using guesttest::Pops;

// The completion routine: its three arguments.
std::vector<std::vector<uint32_t>> g_routine_calls;
void routine(X86Context& context, uint8_t*) {
    g_routine_calls.push_back(
        {guest::Arg(context, 0), guest::Arg(context, 1), guest::Arg(context, 2)});
    // The 3 matches the three arguments read above; the fakes for game functions further down pass
    // 0 instead.
    guest::Return(context, 0, 3);
}

class CompletionRoutines : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        completion::Register();
        g_routine_calls.clear();
        block = memory::AllocateSystem(16, 16);
    }
    void TearDown() override {
        // Freed while the base fixture is still up, the reverse of the order in SetUp.
        memory::FreeSystem(block);
        EditionATest::TearDown();
    }
    // Fills the status block, status at +0 and byte count at +4, then calls the export. The
    // routine should receive error, byte count and block address; the third argument, 0x5EED, must
    // not appear among them.
    uint32_t dispatch(uint32_t status, uint32_t bytes) {
        Put(block, status);
        Put(block + 4, bytes);
        return guest.call("NtUserIoApcDispatcher", {routineAddress(), block, 0x5EED});
    }
    // The static local registers the routine once per process, so the tests share one guest
    // address however often they ask for it.
    static uint32_t routineAddress() {
        static const uint32_t address = registerHostCallback(routine);
        return address;
    }
    uint32_t block = 0;
};

// A status with the top bit set, 0x8... as well as 0xC..., turns into an error code and a byte
// count of 0, even though the block says 512. For example 0x80000006 must arrive as (18, 0,
// block), and the unlisted 0x80000001 falls back to 31.
TEST_F(CompletionRoutines, EveryStatusGivesTheRoutineItsErrorAndByteCount) {
    struct Case {
        uint32_t status;
        uint32_t error;
    };
    const Case cases[] = {
        {0x80000006, 18},   {0xC0000002, 120}, {0xC0000008, 6},   {0xC000000D, 87},
        {0xC000000F, 2},    {0xC0000034, 2},   {0xC0000011, 38},  {0xC0000017, 8},
        {0xC0000022, 5},    {0xC00000BA, 5},   {0xC0000121, 5},   {0xC0000023, 122},
        {0xC0000033, 123},  {0xC0000035, 183}, {0xC000003A, 3},   {0xC000007F, 112},
        {0xC000009D, 1167}, {0xC00000BB, 50},  {0xC0000103, 267}, {0xC0000120, 995},
        {0xC0001234, 31}, // a failure the table does not name
        {0x80000001, 31},
    };
    for (const Case& c : cases) {
        g_routine_calls.clear();
        EXPECT_EQ(dispatch(c.status, 512), 0u);
        // Asserted rather than expected, because the next check indexes the first record.
        ASSERT_EQ(g_routine_calls.size(), 1u) << std::hex << c.status;
        EXPECT_EQ(g_routine_calls[0], (std::vector<uint32_t>{c.error, 0, block}))
            << std::hex << c.status;
    }
    // Success and a positive status give error 0 and the block's byte count.
    for (uint32_t status : {0x00000000u, 0x00000103u}) {
        g_routine_calls.clear();
        dispatch(status, 512);
        ASSERT_EQ(g_routine_calls.size(), 1u);
        EXPECT_EQ(g_routine_calls[0], (std::vector<uint32_t>{0, 512, block}));
    }
}

TEST_F(CompletionRoutines, NoRoutineRunsWithoutAddressesOrACommittedStatusBlock) {
    LogLines log;
    EXPECT_EQ(guest.call("NtUserIoApcDispatcher", {0, block, 0}), 0u);
    EXPECT_EQ(guest.call("NtUserIoApcDispatcher", {routineAddress(), 0, 0}), 0u);
    // The block's second word lies on a page that is not committed.
    EXPECT_EQ(guest.call("NtUserIoApcDispatcher", {routineAddress(), 0x00700FFC, 0}), 0u);
    EXPECT_TRUE(g_routine_calls.empty());
    // Three calls are turned away but only one line is logged, so not every refusal is reported.
    EXPECT_EQ(log.starting("kernel: completion routine").size(), 1u);
}

// The allocation returns the block the test names.
uint32_t g_allocated = 0;
// Ignores the requested size, which lets a case ask for more than the test has committed.
void allocate(X86Context& context, uint8_t*) {
    guest::Return(context, g_allocated, 0);
}

// The hook clears the returned block only if the main game thread asked, the size is neither 0 nor
// huge, and the whole block is committed. A size of 0x3000 would end at 0x00703000, past the
// committed end at 0x00702000, so nothing is cleared, not even the part that exists.
TEST_F(EditionATest, FreshBlocksOfTheMainThreadAreZeroedWithinTheirSize) {
    Commit(0x00700000, 0x2000);
    fixture::SetFake(0x001DD3B0, allocate);
    hooks::RunFrameStart(guest.context, 1); // this thread becomes the main game thread
    struct Case {
        uint32_t size;
        bool other_thread;
        bool zeroed;
    };
    const Case cases[] = {
        {16, false, true}, {0, false, false},      {0x4000000, false, false},
        {16, true, false}, {0x3000, false, false}, // reaches past the committed pages
    };
    for (const Case& c : cases) {
        // Refilled for each case: the first one zeroes 16 bytes, which would spoil the 0xEE
        // expected by the later ones.
        std::memset(At(0x00700000), 0xEE, 0x2000);
        g_allocated = 0x00700000;
        const auto call = [&] {
            // Built inside the lambda so that the guest call belongs to whichever thread runs it.
            GuestCall thread_call;
            EXPECT_EQ(thread_call.callHook(sub_001DD3B0, {1, c.size}, Pops::AtOnce()), 0x00700000u);
        };
        if (c.other_thread) {
            // Joined at once, so the checks below cannot race with the hook's writes.
            std::thread(call).join();
        } else {
            call();
        }
        EXPECT_EQ(Get<uint8_t>(0x00700000), c.zeroed ? 0 : 0xEE) << c.size;
        EXPECT_EQ(Get<uint8_t>(0x00700000 + 15), c.zeroed ? 0 : 0xEE) << c.size;
        // The byte just past a 16-byte block must survive in every case, which catches clearing by
        // more than the size.
        EXPECT_EQ(Get<uint8_t>(0x00700000 + 16), 0xEE) << c.size;
    }
}

// The lights' lookup: (group, kind, index) -> the light the test names.
uint32_t g_light = 0;
std::vector<std::vector<uint32_t>> g_lookups;
void lookUpLight(X86Context& context, uint8_t*) {
    g_lookups.push_back({guest::Arg(context, 0), guest::Arg(context, 1), guest::Arg(context, 2)});
    guest::Return(context, g_light, 0);
}

TEST_F(EditionATest, AnAreaWhoseLightIsGoneKeepsItsLightsAndSaysSoFourTimes) {
    Commit(0x00700000, 0x1000);
    constexpr uint32_t LIST = 0x00700000;
    constexpr uint32_t KIND_3 = 0x00700100;
    constexpr uint32_t KIND_2 = 0x00700110;
    constexpr uint32_t LIGHT = 0x00700200;
    // Each nonzero word points at an entry whose first word is its kind. Only the kind 3 entry
    // leads to a lookup; the zero slot and kind 2 are passed over.
    const uint32_t list[4] = {KIND_3, 0, KIND_2, 0};
    Write(LIST, list, sizeof list);
    Put<uint32_t>(KIND_3, 3);
    Put<uint32_t>(KIND_2, 2);
    Put<uint32_t>(LIGHT + 8, 1);
    fixture::SetFake(0x000DF200, lookUpLight);
    fixture::SetFake(0x000DEFF0, PopWords<0>);
    g_light = LIGHT;
    // Present: kind 3 found and moved on, an empty slot, kind 2 stays.
    guest.callHook(sub_000DEFF0, {LIST, 0x77}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(0x000DEFF0), 1u);
    EXPECT_EQ(g_lookups, (std::vector<std::vector<uint32_t>>{{0x77, 3, 0}}));
    LogLines log;
    g_light = 0;
    for (int i = 0; i < 6; ++i) {
        guest.callHook(sub_000DEFF0, {LIST, 0x77}, Pops::AtOnce());
    }
    // An entry that is not committed is gone too.
    g_light = LIGHT;
    Put<uint32_t>(LIST, 0x00900000);
    guest.callHook(sub_000DEFF0, {LIST, 0x77}, Pops::AtOnce());
    // Still the one call from the start: none of the seven calls with a missing light reached the
    // game's function.
    EXPECT_EQ(fixture::Calls(0x000DEFF0), 1u);
    const auto lines = log.starting("lights: an arena area's lights left as they were (list "
                                    "00700000, group 00000077): a light is gone");
    // Seven calls were refused, but the message stops after four.
    EXPECT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line[0], '4');
    }
}

} // namespace
