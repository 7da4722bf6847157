/*
 * Runs the fiber primitives from the plain thread: a test creates a fiber around a function,
 * switches to it, and reads what that function left in memory the test owns once it has switched
 * back with -1. Control passes back and forth between the thread and one fiber at a time, so the
 * shared records need no lock. Fiber slots outlive a single test, so the fixture empties them
 * afterwards. The two death tests run in a child process because their fibers end it.
 */
#include "runtime/netplay/tasks/fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <xmmintrin.h>

namespace {

// Each fiber counts its own resumptions in a local on its stack and reports them through a
// shared record, so Save/Load can be seen to bring the stack (not just the code) back.
struct Probe {
    int resumed = 0;
    int seen_local = 0;
    uintptr_t stack_address = 0;
    uint32_t mxcsr = 0;
};

// Never returns: each switch goes on behind SwitchTo(-1) with the same `local`, so after n
// switches seen_local is n unless a Load has put an older stack back.
void Counter(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    int local = 0;
    probe->stack_address = reinterpret_cast<uintptr_t>(&local);
    for (;;) {
        ++local;
        probe->seen_local = local;
        ++probe->resumed;
        probe->mxcsr = _mm_getcsr();
        sfiber::SwitchTo(-1);
    }
}

class FiberTest : public ::testing::Test {
protected:
    // Loading an empty snapshot leaves no fibers, so the next test is handed slot 0 first again.
    void TearDown() override { sfiber::Load({}); }
};

TEST_F(FiberTest, SwitchRunsOnOwnAlignedStackAndComesBack) {
    Probe probe;
    const int fiber = sfiber::Create(&Counter, &probe);
    ASSERT_GE(fiber, 0);
    EXPECT_EQ(sfiber::Current(), -1);
    sfiber::SwitchTo(fiber);
    EXPECT_EQ(sfiber::Current(), -1);
    EXPECT_EQ(probe.resumed, 1);
    const auto* base = sfiber::StackBase(fiber);
    // The stack grows down from its base, so a local lies below the base and less than STACK_BYTES
    // away from it.
    EXPECT_LT(probe.stack_address, reinterpret_cast<uintptr_t>(base));
    EXPECT_GT(probe.stack_address, reinterpret_cast<uintptr_t>(base) - sfiber::STACK_BYTES);
    sfiber::SwitchTo(fiber);
    EXPECT_EQ(probe.seen_local, 2);
    sfiber::SwitchTo(-1); // the current one: nothing
    EXPECT_EQ(sfiber::Current(), -1);
}

// A 16-byte aligned local proves the start frame keeps the ABI's alignment at function entry.
void AlignedLocal(void* argument) {
    alignas(16) volatile double vector[2] = {1.0, 2.0};
    *static_cast<uintptr_t*>(argument) = reinterpret_cast<uintptr_t>(&vector[0]);
    for (;;) {
        sfiber::SwitchTo(-1);
    }
}

TEST_F(FiberTest, InitialFrameIsAlignedForTheAbi) {
    // Starts at 1 so that the check below also fails if the fiber never ran.
    uintptr_t address = 1;
    const int fiber = sfiber::Create(&AlignedLocal, &address);
    sfiber::SwitchTo(fiber);
    EXPECT_EQ(address % 16, 0u);
}

TEST_F(FiberTest, FloatingPointControlTravelsWithTheFiberStatusFlagsDoNot) {
    const uint32_t thread_csr = _mm_getcsr();
    _mm_setcsr((thread_csr & ~0x6000u) | 0x6000u); // round toward zero, inherited by the fiber
    Probe probe;
    const int fiber = sfiber::Create(&Counter, &probe);
    // Rounding goes back to nearest before the first switch, so the fiber can only have its mode
    // from the moment of Create.
    _mm_setcsr(thread_csr & ~0x6000u);
    sfiber::SwitchTo(fiber);
    EXPECT_EQ(probe.mxcsr & 0x6000u, 0x6000u);
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u) << "the thread gets its own rounding back";
    _mm_setcsr((thread_csr & ~0x6000u) | 0x20u); // a status flag raised on the thread survives
    sfiber::SwitchTo(fiber);
    EXPECT_EQ(probe.mxcsr & 0x20u, 0x20u);
    EXPECT_EQ(probe.mxcsr & 0x6000u, 0x6000u);
    _mm_setcsr(thread_csr);
}

TEST_F(FiberTest, DestroyedSlotIsReusedLowestFirst) {
    std::vector<Probe> probes(6);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(sfiber::Create(&Counter, &probes[i]), i);
    }
    sfiber::Destroy(3);
    EXPECT_FALSE(sfiber::IsAlive(3));
    EXPECT_EQ(sfiber::Count(), 5);
    // Slots from 6 up are free too, so getting 3 shows that the lowest free slot is taken.
    EXPECT_EQ(sfiber::Create(&Counter, &probes[3]), 3);
    sfiber::Destroy(-1);
    sfiber::Destroy(300);
    EXPECT_FALSE(sfiber::IsAlive(300));
    EXPECT_EQ(sfiber::Count(), 6);
    sfiber::SwitchTo(7); // dead: nothing happens
    EXPECT_EQ(sfiber::Current(), -1);
}

TEST_F(FiberTest, SaveAndLoadResumeEachFiberAtItsSuspendedSwitch) {
    Probe a, b;
    const int fa = sfiber::Create(&Counter, &a);
    const int fb = sfiber::Create(&Counter, &b);
    sfiber::SwitchTo(fa);
    sfiber::SwitchTo(fb);
    // The save finds `a` after one resumption and `b` after two; the next switches after the load
    // must therefore give 2 and 3.
    sfiber::SwitchTo(fb);
    EXPECT_GT(sfiber::StackBytes(), 0u);
    std::vector<uint8_t> saved;
    sfiber::Save(saved);

    // Run both further and kill one; the load brings back the stacks as they were.
    for (int i = 0; i < 3; ++i) {
        sfiber::SwitchTo(fa);
    }
    sfiber::Destroy(fb);
    EXPECT_EQ(a.seen_local, 4);
    sfiber::Load(saved);
    EXPECT_TRUE(sfiber::IsAlive(fa));
    EXPECT_TRUE(sfiber::IsAlive(fb));
    sfiber::SwitchTo(fa);
    // The probe itself is not in the snapshot: seen_local falls from 4 to 2 because the fiber's
    // own counter went back to 1.
    EXPECT_EQ(a.seen_local, 2);
    sfiber::SwitchTo(fb);
    EXPECT_EQ(b.seen_local, 3);

    sfiber::Load({});
    EXPECT_EQ(sfiber::Count(), 0);
}

void Thrower(void* argument) {
    try {
        throw std::runtime_error("inside");
    } catch (const std::exception&) {
        *static_cast<int*>(argument) = 1;
    }
    for (;;) {
        sfiber::SwitchTo(-1);
    }
}

TEST_F(FiberTest, ExceptionsUnwindInsideAFiber) {
    int caught = 0;
    sfiber::SwitchTo(sfiber::Create(&Thrower, &caught));
    EXPECT_EQ(caught, 1);
}

void Escaper(void*) {
    throw std::runtime_error("escapes");
}

// Recurses until the fiber's stack runs into its guard page.
int Deeper(int depth) {
    // The volatile writes and the read after the recursive call keep the frame and the recursion
    // real, so each level uses at least 4096 bytes.
    volatile uint8_t frame[4096];
    frame[0] = static_cast<uint8_t>(depth);
    return depth > (1 << 30) ? 0 : Deeper(depth + 1) + frame[0];
}

void Overflow(void* argument) {
    *static_cast<int*>(argument) = Deeper(0);
}

void InstallCrashExit() {
    struct sigaction action = {};
    action.sa_handler = [](int signal) { _exit(100 + signal); };
    // The overflowed stack has no room for a handler frame; without this flag the signal would
    // kill the process and the exit code would never be set.
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);
}

TEST(FiberDeathTest, EscapingExceptionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sfiber::SwitchTo(sfiber::Create(&Escaper, nullptr)), "an exception left fiber");
}

TEST(FiberDeathTest, GuardPageFaultReachesTheHandlerOnTheAlternateStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallCrashExit();
            int result = 0;
            sfiber::SwitchTo(sfiber::Create(&Overflow, &result));
        },
        ::testing::ExitedWithCode(100 + SIGSEGV), "");
}

} // namespace
