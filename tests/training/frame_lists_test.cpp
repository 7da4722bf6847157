/*
 * Checks how the frame hooks run their callback lists: which context a callback sees, what remains
 * after one throws, and when a newly appended one first runs. Recording callbacks are registered
 * once at static initialisation and write to g_seen only while a FrameLists test has it switched
 * on. Callbacks added inside tests stay registered as well, so probe and appender carry guards of
 * their own. Some tests run a list directly with a bare context, while GuestStack goes through the
 * full hook with a return address on a guest stack. The end of the file runs the shared main-loop
 * table against the test edition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/training/frame_hooks.h"
#include "tests/fixtures/edition/main_loop_table.h"
#include "tests/fixtures/title/title_layout.h"

// The test edition's two main-loop hooks.
extern "C" void sub_00011D00(X86Context& context, uint8_t* guest_base);
extern "C" void sub_00011D10(X86Context& context, uint8_t* guest_base);

namespace {

// What the callbacks of one test saw; the lists live for the process, so each test's callbacks
// act only while it is the running test.
struct Seen {
    bool on = false;
    std::vector<uint64_t> frame_start, before, after;
    std::vector<X86Context*> contexts;
    bool throw_once = false;
    int appended_runs = 0;
    std::atomic<bool> other_thread_saw_context{false};
};
Seen g_seen;

// The frame and context are recorded before the throw, so a run that fails still leaves its entry.
void onFrameStart(uint64_t frame) {
    if (!g_seen.on) {
        return;
    }
    g_seen.frame_start.push_back(frame);
    g_seen.contexts.push_back(hooks::CurrentFrameHook());
    if (g_seen.throw_once) {
        // Cleared first because nothing after the throw runs; left set, it would make the next run
        // throw too.
        g_seen.throw_once = false;
        throw std::runtime_error("callback failed");
    }
}
void onBefore(uint64_t frame) {
    if (g_seen.on) {
        g_seen.before.push_back(frame);
    }
}
void onAfter(uint64_t frame) {
    if (g_seen.on) {
        g_seen.after.push_back(frame);
    }
}

// The comma expression makes the three registrations and yields true. Registering in SetUp instead
// would add another copy for each test and record every frame several times.
const bool REGISTERED = (hooks::AddFrameStart(onFrameStart), hooks::AddBeforeInput(onBefore),
                         hooks::AddAfterInput(onAfter), true);

// The game's own functions behind the hooks: they return (pop the return address) and count.
int g_own_calls = 0;
void ownFunction(X86Context& context, uint8_t*) {
    ++g_own_calls;
    // Undoes the four-byte push made by GuestStack::call, as a guest return instruction would.
    context.esp += 4;
}

// The test edition's words.
constexpr uint32_t FRAME_START_RETURN = title::FRAME_START_RETURN;
constexpr uint32_t INPUT_RETURN = title::INPUT_RETURN;

struct GuestStack {
    X86Context context;
    uint8_t* base = nullptr;
    uint32_t stack = 0;
    GuestStack() {
        stack = memory::AllocateSystem(4096, 16);
        base = memory::GuestBase();
        // The stack grows down, so esp starts one past the 4096 bytes and the first push lands at
        // stack + 4092.
        context.esp = stack + 4096;
    }
    // Imitates a guest call: it pushes return_address, then enters the hook with ownFunction as
    // the game's function. return_address is what lies on the guest stack, while marked is handed
    // to the hook as an argument; the two can differ.
    void call(void (*hook)(X86Context&, uint8_t*, uint32_t, X86Func), uint32_t return_address,
              uint32_t marked) {
        context.esp -= 4;
        std::memcpy(base + context.esp, &return_address, 4);
        hook(context, base, marked, ownFunction);
    }
};

struct FrameLists : ::testing::Test {
    void SetUp() override {
        g_seen.frame_start.clear();
        g_seen.before.clear();
        g_seen.after.clear();
        g_seen.contexts.clear();
        g_seen.on = true;
        g_own_calls = 0;
    }
    void TearDown() override { g_seen.on = false; }
};

TEST_F(FrameLists, AThrowingCallbackClearsTheContextAndTheExceptionGoesOn) {
    X86Context context;
    g_seen.throw_once = true;
    const uint64_t frame = game::FrameCounter() + 1;
    EXPECT_THROW(hooks::RunFrameStart(context, frame), std::runtime_error);
    // A pointer left behind by the exception would outlive the context it names, which is local to
    // the test.
    EXPECT_EQ(hooks::CurrentFrameHook(), nullptr);
    // Through the hook: the counter keeps the value it was raised to.
    GuestStack guest;
    g_seen.throw_once = true;
    const uint64_t counter = game::FrameCounter();
    EXPECT_THROW(guest.call(hooks::FrameStartHook, FRAME_START_RETURN, FRAME_START_RETURN),
                 std::runtime_error);
    // The counter isn't rolled back when a callback throws: from 5 it goes to 6 and stays there.
    EXPECT_EQ(game::FrameCounter(), counter + 1);
    EXPECT_EQ(hooks::CurrentFrameHook(), nullptr);
    // With throw_once now cleared, the same list must run to its end again, so an earlier
    // exception doesn't disable it.
    hooks::RunFrameStart(context, frame);
    EXPECT_EQ(g_seen.contexts.back(), &context);
}

std::atomic<bool> g_probe_on{false};
std::atomic<int> g_probe_state{0}; // 1: in the callback, 2: the other thread has looked
// Needs no atomic: probe writes it on the thread that calls RunAfterInput, and the test reads it
// on that same thread.
X86Context* g_probe_seen_here = nullptr;

void probe(uint64_t) {
    // The probe stays in the list after its test. Without this guard a later after-input run would
    // wait forever for a second thread that no longer exists.
    if (!g_probe_on.load()) {
        return;
    }
    g_probe_seen_here = hooks::CurrentFrameHook();
    g_probe_state.store(1);
    // Holds the callback open, so the other thread looks while this thread's context is still set.
    while (g_probe_state.load() != 2) {
        std::this_thread::yield();
    }
}

TEST_F(FrameLists, AnotherThreadNeverSeesTheRunningThreadsContext) {
    hooks::AddAfterInput(probe);
    X86Context context;
    // Starts as a non-null pointer, so the final nullptr can only have come from the other
    // thread's own look. It is read after the join, which makes the plain variable safe to share.
    X86Context* seen_there = &context;
    g_probe_on = true;
    std::thread other([&] {
        while (g_probe_state.load() != 1) {
            std::this_thread::yield();
        }
        seen_there = hooks::CurrentFrameHook();
        g_probe_state.store(2);
    });
    hooks::RunAfterInput(context, 1);
    other.join();
    g_probe_on = false;
    EXPECT_EQ(g_probe_seen_here, &context);
    EXPECT_EQ(seen_there, nullptr);
}

int g_late_runs = 0;
void late(uint64_t) {
    ++g_late_runs;
}
bool g_appended = false;
void appender(uint64_t) {
    // The flag keeps the append to a single one; otherwise each run would add another late and the
    // count would grow faster than the runs.
    if (g_seen.on && !g_appended) {
        g_appended = true;
        hooks::AddBeforeInput(late); // appended to the list that is running
    }
}

// In run 1 appender adds late, which must not run yet, so the count stays 0. In run 2 it runs once
// and the count becomes 1.
TEST_F(FrameLists, AnAppendDuringARunRunsFromTheNextRun) {
    hooks::AddBeforeInput(appender);
    X86Context context;
    hooks::RunBeforeInput(context, 1);
    EXPECT_TRUE(g_appended);
    EXPECT_EQ(g_late_runs, 0);
    hooks::RunBeforeInput(context, 2);
    EXPECT_EQ(g_late_runs, 1);
}

// Each hook appears both as a host function and as its guest address, such as sub_00011D00 with
// 0x00011D00, so the two must be changed together.
INSTANTIATE_TEST_SUITE_P(Programs, MainLoopTable,
                         ::testing::Values(MainLoopRow{
                             .tag = "TQT",
                             .frame_start_hook = sub_00011D00,
                             .frame_start_function = 0x00011D00,
                             .frame_start_return = title::FRAME_START_RETURN,
                             .input_hook = sub_00011D10,
                             .input_function = 0x00011D10,
                             .input_return = title::INPUT_RETURN,
                             .other_return = title::OTHER_FRAME_START_RETURN,
                         }),
                         RowName);

} // namespace
