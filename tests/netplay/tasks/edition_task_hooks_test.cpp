// One edition's own ten scheduler hooks, called by their export names as the edition's game code
// calls them, over that edition's scheduler words: built once per edition program (EDITION_A,
// EDITION_B or EDITION_C), each against its edition's part.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/tasks/scheduler.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/x86_context.h"

namespace {

// The edition's words (guest addresses), its code address after the scheduler's run call, and
// where its release function sits in a task's method table.
struct Words {
    // All but the last are addresses of words in guest memory, which the hooks read and write.
    // scheduler_resume is a code address: a test stores it in the scheduler_return word and
    // expects the resume to go there.
    uint32_t current_task, yield_wait, release_word, set_function_time, yield_return,
        scheduler_return, scheduler_esp, stack_slot, scheduler_ebp, scheduler_resume;
    // In bytes from the start of the method table. SetUp puts the release callback there, so a
    // wrong offset leaves the hook a zero entry.
    uint32_t release_offset;
    bool releases_the_exiting_task; // an exit back to the scheduler releases the current task
    // SetUpTestSuite commits just these two for the words, so a word that moves to another page
    // needs its page here too.
    uint32_t pages[2];              // the pages that hold the words
};

// The order of the ten arguments is the only link between an export and its role. All share one
// type, so two swapped numbers still compile and show only when a test runs.
#define DECLARE_TASK_HOOKS(h0, h1, h2, h3, h4, h5, h6, h7, h8, h9)                                 \
    extern "C" {                                                                                   \
    void sub_##h0(X86Context&, uint8_t*);                                                          \
    void sub_##h1(X86Context&, uint8_t*);                                                          \
    void sub_##h2(X86Context&, uint8_t*);                                                          \
    void sub_##h3(X86Context&, uint8_t*);                                                          \
    void sub_##h4(X86Context&, uint8_t*);                                                          \
    void sub_##h5(X86Context&, uint8_t*);                                                          \
    void sub_##h6(X86Context&, uint8_t*);                                                          \
    void sub_##h7(X86Context&, uint8_t*);                                                          \
    void sub_##h8(X86Context&, uint8_t*);                                                          \
    void sub_##h9(X86Context&, uint8_t*);                                                          \
    }                                                                                              \
    /* In the order of the scheduler's table: run A, yield A, set function, run B, yield B, set    \
       function again, run C, exit, enter and leave the scheduler's stack. */                      \
    struct Hooks {                                                                                 \
        X86Func run_a = sub_##h0, yield_a = sub_##h1, set_function = sub_##h2, run_b = sub_##h3,   \
                yield_b = sub_##h4, set_function_2 = sub_##h5, run_c = sub_##h6, exit = sub_##h7,  \
                enter_stack = sub_##h8, leave_stack = sub_##h9;                                    \
    };

} // namespace

#if defined(EDITION_A)
// The suite name differs per edition, so the same tests report under separate names in the three
// programs. With no edition defined, Hooks and WORDS do not exist and the build fails.
#define TASK_HOOKS_SUITE TQBTaskHooks
DECLARE_TASK_HOOKS(0013C1F0, 0013C360, 0013C430, 0013C470, 0013C5A0, 0013C650, 0013C130, 0013C0B0,
                   0013C610, 0013C630)
constexpr Words WORDS = {0x5FF3D4,
                         0x5FF3D0,
                         0x5FF3C8,
                         0x46DDA4,
                         0x46DDA8,
                         0x46DDAC,
                         0x46DDBC,
                         0x46DDC0,
                         0x46DDCC,
                         0x13C08B,
                         0x10,
                         true,
                         {0x5FF000, 0x46D000}};
#elif defined(EDITION_B)
#define TASK_HOOKS_SUITE TQKOTaskHooks
// The words from set_function_time to scheduler_ebp have the same spacing in all three editions:
// +0, +4, +8, +18, +1C and +28 hex from the first.
DECLARE_TASK_HOOKS(000E0710, 000E0880, 000E06D0, 000E0960, 000E0A90, 000E0B40, 000E0610, 000E0590,
                   000E0B00, 000E0B20)
constexpr Words WORDS = {0x321428,
                         0x321420,
                         0x321418,
                         0x2D4F4C,
                         0x2D4F50,
                         0x2D4F54,
                         0x2D4F64,
                         0x2D4F68,
                         0x2D4F74,
                         0xE0575,
                         0x10,
                         false,
                         {0x321000, 0x2D4000}};
#elif defined(EDITION_C)
#define TASK_HOOKS_SUITE TQNTaskHooks
// The first three words have no common layout: yield_wait is 4 below current_task in edition A, 8
// below in B and 4 above here. They cannot be worked out from one base address.
DECLARE_TASK_HOOKS(001C51C0, 001C5340, 001C5430, 001C5470, 001C55A0, 001C5180, 001C50A0, 001C5010,
                   001C5610, 001C5630)
// Edition C's method table has its release function at +12.
constexpr Words WORDS = {0x7350C0,
                         0x7350C4,
                         0x7350B4,
                         0x5B8B38,
                         0x5B8B3C,
                         0x5B8B40,
                         0x5B8B50,
                         0x5B8B54,
                         0x5B8B60,
                         0x1C4FEE,
                         0x0C,
                         false,
                         {0x735000, 0x5B8000}};
#endif

namespace {

constexpr uint32_t STACK_TOP = 0x80280000;
constexpr uint32_t TASK = 0x80300000;
// Lies inside the 0x200 bytes that SetUp clears from TASK on, so the table has to be filled after
// the clearing.
constexpr uint32_t METHODS = 0x80300100;
// The end and not the start, since mode A's saved stack bytes are placed downwards from here.
constexpr uint32_t SAVE_BUFFER_END = 0x80311000;
constexpr uint32_t B_STACK_TOP = 0x80320000;
constexpr uint32_t RUN_RETURN = 0x00012340; // where the game's scheduler called the run hook

const Hooks HOOKS;

uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

void Write(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

float ReadFloat(uint32_t address) {
    float value = 0;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

// Guest arguments and words carry a float as its raw 32 bits: 0.25 is 3E800000 and 3.0 is
// 40400000.
uint32_t FloatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

void Push(X86Context& c, uint32_t value) {
    c.esp -= 4;
    Write(c.esp, value);
}

// A guest call of a hook: its arguments (last first) and return address, then the hook.
void CallHook(X86Context& c, X86Func hook, std::vector<uint32_t> args, uint32_t return_address) {
    // Pushing in reverse puts the first argument lowest. With esp at S, set_function's time lands
    // at S-4, the function at S-8 and the return address at S-12, where the hook finds it on
    // entry.
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        Push(c, *arg);
    }
    Push(c, return_address);
    hook(c, memory::GuestBase());
}

// Returns as an x87 function does: the register stack grows down modulo 8, so top 0 becomes 7, the
// result goes into the new top, and the return address is popped.
void ReturnFloat(X86Context& c, float value) {
    c.top = (c.top - 1) & 7;
    c.st[c.top] = value;
    c.esp += 4;
}

// The order of events is part of what the tests compare. A "not reached" entry makes that
// comparison fail when a hook returns to a task that it should have left for good.
std::vector<std::string> g_events;

// Mode A: yields (with ebx set and a wait left by the game), then replaces itself with time 0.
uint32_t g_then_end = 0;
// One call of this function spans two runs: the first ends inside the yield, the second continues
// after it with the host frame intact. The time of 0 makes the replacement start within that
// second run.
void YieldsThenReplaces(X86Context& c, uint8_t*) {
    c.ebx = 0xB0B0B0B0;
    Write(WORDS.yield_wait, FloatBits(0.25f));
    CallHook(c, HOOKS.yield_a, {}, 0x00013001);
    g_events.push_back("resumed");
    CallHook(c, HOOKS.set_function, {g_then_end, FloatBits(0.0f)}, 0x00013002);
    g_events.push_back("not reached");
}

// The negative result is what makes the run hook release the task; mode B's test shows that a
// positive one does not.
void EndsNegative(X86Context& c, uint8_t*) {
    g_events.push_back("replacement");
    ReturnFloat(c, -1.0f);
}

// Mode B: yields on its own stack, then replaces itself through the second entry with a time.
uint32_t g_never_run = 0;
// The time of 3 ends the second run at once and becomes its result. The new function is only
// stored in the task, not started.
void YieldsThenWaits(X86Context& c, uint8_t*) {
    CallHook(c, HOOKS.yield_b, {}, 0x00013003);
    g_events.push_back("b resumed");
    CallHook(c, HOOKS.set_function_2, {g_never_run, FloatBits(3.0f)}, 0x00013004);
}

void NeverRun(X86Context&, uint8_t*) {
    g_events.push_back("not reached");
}

// Mode C: exits from inside.
void Exits(X86Context& c, uint8_t*) {
    CallHook(c, HOOKS.exit, {}, 0x00013005);
    g_events.push_back("not reached");
}

// Finds the task as its first argument, above the return address. It logs "release 1" for TASK and
// "release 0" for anything else, clears the word at +04 so a test can see the release, and pops
// only the return address.
void Release(X86Context& c, uint8_t*) {
    g_events.push_back("release " + std::to_string(Read(c.esp + 4) == TASK));
    Write(Read(c.esp + 4) + 0x04, 0);
    c.esp += 4;
}

class TASK_HOOKS_SUITE : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(memory::Reserve());
        for (const uint32_t page : WORDS.pages) {
            ASSERT_TRUE(memory::Commit(page, memory::PAGE_BYTES, memory::PAGE_READWRITE));
        }
        // A registered callback has a guest address, which can stand in a task or method table
        // like game code. Once per suite is enough, as the addresses are kept in statics.
        g_then_end = registerHostCallback(&EndsNegative);
        g_never_run = registerHostCallback(&NeverRun);
        g_release = registerHostCallback(&Release);
    }

    void SetUp() override {
        g_events.clear();
        // Guest memory outlives a test, so the task and its method table start from zero here. Of
        // the edition's words only current_task is set again; a test must write any other that it
        // relies on.
        std::memset(memory::GuestBase() + TASK, 0, 0x200);
        Write(TASK + 0x00, METHODS);
        Write(METHODS + WORDS.release_offset, g_release);
        Write(TASK + 0x04, 1);
        Write(WORDS.current_task, TASK);
        context.esp = STACK_TOP;
        context.ebp = 0xEBEBEBEB;
    }

    // The game's scheduler: one run call, after which the stack is back above the return.
    void RunOnce(X86Func run) {
        CallHook(context, run, {}, RUN_RETURN);
        EXPECT_EQ(context.esp, STACK_TOP);
        EXPECT_EQ(context.ebp, 0xEBEBEBEBu);
        // The check above does not stop the test, so this lets a following run start from the
        // right place even after a failure.
        context.esp = STACK_TOP;
    }

    static uint32_t g_release;
    X86Context context;
};

uint32_t TASK_HOOKS_SUITE::g_release = 0;

// The first run stops at the yield. The second resumes the task, which replaces itself, and the
// replacement's -1 releases it, all before that run returns.
TEST_F(TASK_HOOKS_SUITE, ModeAYieldsResumesAndReplacesItselfThroughTheEditionsWords) {
    Write(TASK + 0x30, registerHostCallback(&YieldsThenReplaces));
    Write(TASK + 0x40, SAVE_BUFFER_END);
    Write(TASK + 0x44, SAVE_BUFFER_END);
    RunOnce(HOOKS.run_a);
    EXPECT_EQ(Read(WORDS.scheduler_return), RUN_RETURN);
    // The esp from before the run call's return address was pushed, so the scheduler continues as
    // if the call had returned.
    EXPECT_EQ(Read(WORDS.scheduler_esp), STACK_TOP);
    EXPECT_EQ(Read(WORDS.scheduler_ebp), 0xEBEBEBEBu);
    EXPECT_EQ(Read(WORDS.yield_return), 0x00013001u);
    EXPECT_EQ(Read(TASK + 0x34), 0x00013001u);
    EXPECT_EQ(Read(TASK + 0x14), 0xB0B0B0B0u) << "ebx saved in the task";
    EXPECT_FLOAT_EQ(ReadFloat(TASK + 0x0C), 0.25f) << "the wait from the edition's word";
    EXPECT_LT(Read(TASK + 0x44), SAVE_BUFFER_END) << "the task's stack bytes were saved";
    // The suspended task keeps one fiber between the runs; it must be gone once the task has
    // ended.
    EXPECT_EQ(tasks::FiberCount(), 1);

    // Any nonzero value will do: it proves that the zero found afterwards was written by the
    // hooks.
    Write(WORDS.release_word, 0x77);
    RunOnce(HOOKS.run_a);
    EXPECT_EQ(g_events, (std::vector<std::string>{"resumed", "replacement", "release 1"}));
    EXPECT_EQ(Read(TASK + 0x30), g_then_end);
    EXPECT_FLOAT_EQ(ReadFloat(WORDS.set_function_time), 0.0f);
    EXPECT_EQ(Read(WORDS.release_word), 0u);
    EXPECT_EQ(tasks::FiberCount(), 0);
}

TEST_F(TASK_HOOKS_SUITE, ModeBYieldsOnItsOwnStackAndTheSecondSetFunctionEndsTheRun) {
    Write(TASK + 0x30, registerHostCallback(&YieldsThenWaits));
    // Top and current stack pointer are equal, which means an empty stack of the task's own.
    Write(TASK + 0x40, B_STACK_TOP);
    Write(TASK + 0x44, B_STACK_TOP);
    RunOnce(HOOKS.run_b);
    EXPECT_EQ(Read(WORDS.yield_return), 0x00013003u);
    // The yield has popped its own return address, so one word is left: 80320000 - 4 = 8031FFFC.
    EXPECT_EQ(Read(TASK + 0x44), B_STACK_TOP - 4) << "the stack pointer after the yield's return";
    RunOnce(HOOKS.run_b);
    EXPECT_EQ(g_events, (std::vector<std::string>{"b resumed"}));
    EXPECT_EQ(Read(TASK + 0x30), g_never_run);
    EXPECT_FLOAT_EQ(ReadFloat(WORDS.set_function_time), 3.0f);
    EXPECT_FLOAT_EQ(ReadFloat(TASK + 0x0C), 3.0f) << "finished with the time as its result";
    EXPECT_EQ(Read(TASK + 0x04), 1u) << "a positive result does not release";
    EXPECT_EQ(tasks::FiberCount(), 0);
}

TEST_F(TASK_HOOKS_SUITE, ModeCExitsInsideAndAnExitOutsideGoesBackToTheEditionsScheduler) {
    Write(TASK + 0x30, registerHostCallback(&Exits));
    RunOnce(HOOKS.run_c);
    EXPECT_EQ(g_events, (std::vector<std::string>{"release 1"}));

    // Outside any task, with the edition's scheduler below: back there by a resume.
    g_events.clear();
    // Release cleared this word in the first half of the test.
    Write(TASK + 0x04, 1);
    Write(WORDS.scheduler_return, WORDS.scheduler_resume);
    // Differs from the current esp, so the check below shows that the hook took it from this word.
    Write(WORDS.scheduler_esp, STACK_TOP - 0x40);
    Write(WORDS.scheduler_ebp, 0x5EB05EB0);
    // With no task running there is no host frame to go back to, so the exit leaves by throwing
    // X86Resume. The exception carries the address and esp, while ebp is already set in the
    // context.
    try {
        CallHook(context, HOOKS.exit, {}, 0x00013006);
        ADD_FAILURE() << "the exit returned";
    } catch (const X86Resume& resume) {
        EXPECT_EQ(resume.address, WORDS.scheduler_resume);
        EXPECT_EQ(resume.esp, STACK_TOP - 0x40);
    }
    EXPECT_EQ(context.ebp, 0x5EB05EB0u);
    EXPECT_EQ(g_events, WORDS.releases_the_exiting_task ? std::vector<std::string>{"release 1"}
                                                        : std::vector<std::string>{});
}

TEST_F(TASK_HOOKS_SUITE, TheStackHooksSwitchToTheSchedulersStackAndBack) {
    Write(WORDS.scheduler_esp, STACK_TOP - 0x80);
    context.esp = STACK_TOP - 0x200;
    // Pushed by hand because the hook is called directly. The hook pops it, so the slot receives
    // 8027FE00, the esp from before this push, and esp becomes the scheduler's 8027FF80.
    Push(context, 0x00013007);
    HOOKS.enter_stack(context, memory::GuestBase());
    EXPECT_EQ(Read(WORDS.stack_slot), STACK_TOP - 0x200);
    EXPECT_EQ(context.esp, STACK_TOP - 0x80);
    // Needs the slot filled by the enter hook: esp comes from there, and the slot is then cleared
    // to zero.
    HOOKS.leave_stack(context, memory::GuestBase());
    EXPECT_EQ(context.esp, STACK_TOP - 0x200);
    EXPECT_EQ(Read(WORDS.stack_slot), 0u);
}

} // namespace
