/*
 * Plays the game's scheduler against the task hooks: a test fills in a task record in guest
 * memory, pushes a return address and calls tasks::Run, which calls back into host functions
 * registered here as guest code. Those functions push arguments and a return address on the guest
 * stack before they yield, replace their function or exit. A suspended task is kept in two places,
 * its host stack in a fiber and its guest stack bytes in the task's save buffer. Results are read
 * from the task's words and from g_events, where the task functions note their progress.
 */
#include "runtime/netplay/tasks/task_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/tasks/fiber.h"
#include "runtime/netplay/tasks/scheduler.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"

// This program's scheduler words, in the console memory window (always committed).
const tasks::EditionWords tasks::TASK_WORDS = {
    .edition = 'A',
    .current_task = 0x80100000,
    .yield_wait = 0x80100004,
    .release_word = 0x80100008,
    .set_function_time = 0x8010000C,
    .yield_return = 0x80100010,
    .scheduler_return = 0x80100014,
    .scheduler_esp = 0x80100018,
    .stack_slot = 0x8010001C,
    .scheduler_ebp = 0x80100020,
    .scheduler_resume = 0x00012340,
    .release_offset = 0x10,
};

namespace {

constexpr uint32_t STACK_TOP = 0x80280000;
constexpr uint32_t TASK = 0x80300000;
constexpr uint32_t METHODS = 0x80300100;
// Saved stack bytes fill the buffer downward from here: 12 bytes occupy 0x80310FF4 up to, but not
// including, 0x80311000.
constexpr uint32_t SAVE_BUFFER_END = 0x80311000;
// The same value as scheduler_resume in TASK_WORDS; change the two together.
constexpr uint32_t SCHEDULER_RETURN = 0x00012340;

uint8_t* Base() {
    return memory::GuestBase();
}

uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    std::memcpy(&value, Base() + address, 4);
    return value;
}

void Write(uint32_t address, uint32_t value) {
    std::memcpy(Base() + address, &value, 4);
}

float ReadFloat(uint32_t address) {
    float value = 0;
    std::memcpy(&value, Base() + address, 4);
    return value;
}

// Moves esp first, so the word pushed last is at c.esp and earlier ones lie above it.
void Push(X86Context& c, uint32_t value) {
    c.esp -= 4;
    Write(c.esp, value);
}

// A translated function's float return: on the x87 stack, then ret.
void ReturnFloat(X86Context& c, float value) {
    // An x87 push moves the top down modulo 8, so from 0 it goes to 7; the esp step then takes off
    // the return address.
    c.top = (c.top - 1) & 7;
    c.st[c.top] = value;
    c.esp += 4;
}

std::vector<std::string> g_events;

// Mode A task: yields at two stack depths, checking after each resume that its guest stack bytes
// came back, and counting on its host stack.
void TwoYields(X86Context& c, uint8_t*) {
    int resumes = 0;
    Push(c, 0x1111);
    Push(c, 0x2222);
    // The return address of the Yield call. Yield takes it off again, so after the resume c.esp
    // points at 0x2222.
    Push(c, 0x00013001);
    tasks::Yield(c, 'A');
    ++resumes;
    g_events.push_back("first " + std::to_string(resumes) + " " +
                       std::to_string(Read(c.esp) == 0x2222 && Read(c.esp + 4) == 0x1111));
    // Drops both words, so the second yield builds its three words from the depth at function
    // entry.
    c.esp += 8;
    Push(c, 0x3333);
    Push(c, 0x4444);
    Push(c, 0x5555);
    Push(c, 0x00013002);
    tasks::Yield(c, 'A');
    ++resumes;
    g_events.push_back("second " + std::to_string(resumes) + " " +
                       std::to_string(Read(c.esp) == 0x5555 && Read(c.esp + 8) == 0x3333));
    c.esp += 12;
    ReturnFloat(c, 2.5f);
}

uint32_t g_two_yields = 0;
uint32_t g_replace_then_end = 0;
uint32_t g_ends_negative = 0;
uint32_t g_exits = 0;
uint32_t g_release = 0;

void Release(X86Context& c, uint8_t*) {
    // At entry esp points at the return address and the argument, the task, lies one word above.
    // Only the return address is popped; the argument is left to the caller.
    g_events.push_back("release " + std::to_string(Read(c.esp + 4) == TASK));
    c.esp += 4;
}

void EndsNegative(X86Context& c, uint8_t*) {
    g_events.push_back("new function");
    ReturnFloat(c, -1.0f);
}

// Replaces its own function with time 0: the new one runs in the same run.
void ReplaceThenEnd(X86Context& c, uint8_t*) {
    float time = 0;
    uint32_t bits = 0;
    std::memcpy(&bits, &time, 4);
    // Arguments go on right to left: the time first, then the new function, then the return
    // address.
    Push(c, bits);
    Push(c, g_ends_negative);
    Push(c, 0x00013003);
    // Does not come back here: the old function is abandoned, and the event below would break the
    // comparison in the test.
    tasks::SetFunction(c);
    g_events.push_back("not reached");
}

void Exits(X86Context& c, uint8_t*) {
    Push(c, 0x00013004);
    tasks::Exit(c);
    g_events.push_back("not reached");
}

class SchedulerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(memory::Reserve());
        g_two_yields = registerHostCallback(&TwoYields);
        g_replace_then_end = registerHostCallback(&ReplaceThenEnd);
        g_ends_negative = registerHostCallback(&EndsNegative);
        g_exits = registerHostCallback(&Exits);
        g_release = registerHostCallback(&Release);
    }

    void SetUp() override {
        g_events.clear();
        // The 0x200 bytes cover the task and its method table at +0x100, so clearing has to come
        // before the words below are written.
        std::memset(Base() + TASK, 0, 0x200);
        Write(TASK + 0x00, METHODS);
        // Offset 0x10 is release_offset in TASK_WORDS, the entry called when a task is released.
        Write(METHODS + 0x10, g_release);
        Write(TASK + 0x04, 1);
        Write(TASK + 0x40, SAVE_BUFFER_END);
        // The low end of the saved bytes; equal to the buffer's end, it means that nothing is
        // saved.
        Write(TASK + 0x44, SAVE_BUFFER_END);
        Write(tasks::TASK_WORDS.current_task, TASK);
        context.esp = STACK_TOP;
    }

    void TearDown() override {
        // Every test uses the same task address, so a fiber left suspended by one test would be
        // resumed by the next.
        tasks::DropFiber(TASK);
        rollback::Disarm();
    }

    // The game's scheduler: one run call of `mode` for the task.
    void RunOnce(char mode) {
        Push(context, SCHEDULER_RETURN);
        // Run must take off exactly the pushed return address, whether the task finished, yielded
        // or was released.
        const uint32_t expected = context.esp + 4;
        tasks::Run(context, mode);
        EXPECT_EQ(context.esp, expected);
        context.esp = STACK_TOP;
    }

    X86Context context;
};

TEST_F(SchedulerTest, ModeATaskYieldsAtTwoDepthsAndResumesWithItsStack) {
    Write(TASK + 0x30, g_two_yields);
    RunOnce('A');
    EXPECT_EQ(tasks::FiberCount(), 1);
    // The sentinel return address of the call and the two words, moved to the buffer's end.
    EXPECT_EQ(Read(TASK + 0x44), SAVE_BUFFER_END - 12);
    EXPECT_EQ(Read(SAVE_BUFFER_END - 12), 0x2222u);
    EXPECT_EQ(Read(SAVE_BUFFER_END - 8), 0x1111u);
    EXPECT_EQ(Read(TASK + 0x34), 0x00013001u);
    RunOnce('A');
    // Three words and the return address into the run call make 16 bytes, against 12 at the first
    // yield.
    EXPECT_EQ(Read(TASK + 0x44), SAVE_BUFFER_END - 16);
    RunOnce('A');
    EXPECT_EQ(tasks::FiberCount(), 0) << "a finished task gives its fiber back";
    EXPECT_FLOAT_EQ(ReadFloat(TASK + 0x0C), 2.5f);
    EXPECT_EQ(Read(TASK + 0x44), SAVE_BUFFER_END);
    EXPECT_EQ(g_events, (std::vector<std::string>{"first 1 1", "second 2 1"}));
}

TEST_F(SchedulerTest, ARestoreResumesTheSameYieldWithTheSameBytes) {
    Write(TASK + 0x30, g_two_yields);
    RunOnce('A'); // suspended in the first yield
    ASSERT_TRUE(rollback::Arm(context, 1));
    RunOnce('A'); // frame 1: on to the second yield
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    rollback::OpenFrame(1, context);
    context.esp = STACK_TOP;
    RunOnce('A'); // the first yield again, with the host count of the kept frame
    // g_events is not rolled back, so both passes show up. The count is 1 both times because the
    // restored host stack has `resumes` at 0 again.
    EXPECT_EQ(g_events, (std::vector<std::string>{"first 1 1", "first 1 1"}));
    RunOnce('A');
    EXPECT_EQ(g_events.back(), "second 2 1");
}

TEST_F(SchedulerTest, SetFunctionWithTimeZeroRunsTheNewFunctionAndANegativeResultReleases) {
    for (const char mode : {'A', 'C'}) {
        SCOPED_TRACE(mode);
        g_events.clear();
        // Written anew for each mode, since the pass before left g_ends_negative in this word.
        Write(TASK + 0x30, g_replace_then_end);
        RunOnce(mode);
        EXPECT_EQ(Read(TASK + 0x30), g_ends_negative);
        EXPECT_FLOAT_EQ(ReadFloat(TASK + 0x0C), -1.0f);
        EXPECT_EQ(g_events, (std::vector<std::string>{"new function", "release 1"}));
        EXPECT_EQ(tasks::FiberCount(), 0);
    }
}

TEST_F(SchedulerTest, ExitInsideTheTaskReleasesItAndOutsideIsRefused) {
    Write(TASK + 0x30, g_exits);
    RunOnce('B');
    EXPECT_EQ(g_events, (std::vector<std::string>{"release 1"}));

    // Outside any task, with the scheduler elsewhere: an error, and the hook just returns.
    std::vector<std::string> lines;
    setLogSink([&](int, std::string_view text) { lines.emplace_back(text); });
    // Any value other than SCHEDULER_RETURN will do; the error line must quote it.
    Write(tasks::TASK_WORDS.scheduler_return, 0x00099999);
    Push(context, 0x00013005);
    const uint32_t before = context.esp;
    tasks::Exit(context);
    // The sink refers to the local `lines`, so it has to go before the test returns.
    setLogSink({});
    EXPECT_EQ(context.esp, before + 4);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("outside its function, the scheduler at 00099999"),
              std::string::npos);
}

TEST_F(SchedulerTest, YieldOfAModeCTaskIsOutsideItsFiber) {
    std::vector<std::string> lines;
    setLogSink([&](int, std::string_view text) { lines.emplace_back(text); });
    Push(context, 0x00013006);
    // The current task word names TASK, but no Run started it in a fiber, so there is no stack to
    // switch away from.
    tasks::Yield(context, 'A');
    setLogSink({});
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("outside its fiber"), std::string::npos) << lines.back();
    EXPECT_EQ(sfiber::Current(), -1);
}

} // namespace
