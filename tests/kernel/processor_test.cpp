/*
 * Calls processor exports by name and checks interrupt levels, the saved floating-point control
 * word and a timed stall. Arguments and state pass partly through the guest context, which tests
 * set before a call and read after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/edition/guest_memory.h"

namespace {

class ProcessorExportsTest : public ::testing::Test {
protected:
    GuestCall guest;

    uint32_t fastcall(const char* name, uint32_t ecx) {
        // The argument travels in ecx, so the list of stack words is empty. Only the low byte of
        // the result is kept, because the level is compared as one byte.
        guest.context.ecx = ecx;
        return guest.call(name, {}) & 0xFF;
    }
};

// Each thread's level is its own and is what it last set, in its processor block when it has one.
TEST_F(ProcessorExportsTest, IrqlIsKeptPerThread) {
    // The first pass has no processor block and the second has one. Each pass lowers the level to
    // 0 at its end, so no raised level is carried on.
    for (const uint32_t pcr : {0u, memory::AllocateSystem(0x300, 16)}) {
        SCOPED_TRACE(pcr);
        guest.context.fs_base = pcr;
        EXPECT_EQ(guest.call("KeGetCurrentIrql", {}) & 0xFF, 0u);
        EXPECT_EQ(fastcall("KfRaiseIrql", 1), 0u);
        // A raise returns the level it replaces: going from 0 to 1 gave 0, and going from 1 to 2
        // gives 1.
        EXPECT_EQ(guest.call("KeRaiseIrqlToDpcLevel", {}) & 0xFF, 1u);
        EXPECT_EQ(guest.call("KeGetCurrentIrql", {}) & 0xFF, 2u);
        if (pcr != 0) {
            EXPECT_EQ(memory::GuestBase()[pcr + 0x24], 2);
        }
        uint32_t other = 99;
        // The join comes before other is read, so the capture by reference is sound and the write
        // is finished. The starting 99 cannot pass for a level of 0.
        std::thread([&] {
            GuestCall elsewhere;
            other = elsewhere.call("KeGetCurrentIrql", {}) & 0xFF;
        }).join();
        EXPECT_EQ(other, 0u);
        fastcall("KfLowerIrql", 0);
        EXPECT_EQ(guest.call("KeGetCurrentIrql", {}) & 0xFF, 0u);
    }
}

TEST_F(ProcessorExportsTest, FloatingPointStateComesBack) {
    const uint32_t save = memory::AllocateSystem(32, 16);
    guest.context.fpu_control = 0x37F;
    EXPECT_EQ(guest.call("KeSaveFloatingPointState", {save}), 0u);
    guest.context.fpu_control = 0x07F;
    EXPECT_EQ(guest.call("KeRestoreFloatingPointState", {save}), 0u);
    EXPECT_EQ(guest.context.fpu_control, 0x37Fu);
    EXPECT_EQ(guest.call("KeSaveFloatingPointState", {0x00300000}), 0xC0000005u);
}

TEST_F(ProcessorExportsTest, StallWaitsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    guest.call("KeStallExecutionProcessor", {2000});
    // Only the lower bound is checked, since the scheduler may add any delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
    guest.call("KeEnterCriticalRegion", {});
    guest.call("KeLeaveCriticalRegion", {});
    guest.call("MmLockUnlockBufferPages", {0x00300000, 0x1000, 0});
}

} // namespace
