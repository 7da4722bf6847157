/*
 * Exercises the guest's block, interlocked and singly linked list functions on one 4096-byte block
 * of guest memory that is allocated anew for each test. Tests write the block directly or through
 * guest calls, then check both the returned value and the bytes left behind. Functions that take
 * register arguments go through a helper, while the thread test gives every thread its own guest
 * context and shares just the word being counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/fixtures/edition/guest_memory.h"

namespace {

class RtlMemoryTest : public ::testing::Test {
protected:
    GuestCall guest;
    uint32_t heap = 0;

    void SetUp() override { heap = memory::AllocateSystem(4096, 16); }
    // Turns a guest address into a host pointer without any range check, so it must be given
    // addresses inside the block.
    uint8_t* at(uint32_t address) { return guest.base() + address; }

    // The first two arguments travel in ecx and edx and the rest on the stack, so both registers
    // must be set before the call runs.
    uint32_t fastcall(const char* name, uint32_t ecx, uint32_t edx,
                      std::initializer_list<uint32_t> stack = {}) {
        guest.context.ecx = ecx;
        guest.context.edx = edx;
        return guest.call(name, stack);
    }
};

TEST_F(RtlMemoryTest, BlocksAreFilledMovedAndCompared) {
    // Only the low byte of the fill value counts: 0x1AB fills with 0xAB.
    guest.call("RtlFillMemory", {heap, 8, 0x1AB});
    EXPECT_EQ(std::memcmp(at(heap), "\xAB\xAB\xAB\xAB\xAB\xAB\xAB\xAB", 8), 0);
    guest.call("RtlZeroMemory", {heap + 2, 4});
    EXPECT_EQ(std::memcmp(at(heap), "\xAB\xAB\0\0\0\0\xAB\xAB", 8), 0);
    std::memcpy(at(heap), "abcdefgh", 8);
    // The ranges share four bytes, so a plain forward byte copy would leave "abababab" here.
    guest.call("RtlMoveMemory", {heap + 2, heap, 6}); // overlapping
    EXPECT_EQ(std::memcmp(at(heap), "ababcdef", 8), 0);
    // The result is the length of the equal prefix: "ab" matches, then 'a' meets 'c'.
    EXPECT_EQ(guest.call("RtlCompareMemory", {heap, heap + 2, 8}), 2u);
    guest.call("RtlFillMemoryUlong", {heap + 64, 10, 0x11223344}); // whole words only
    EXPECT_EQ(guest.read32(heap + 64), 0x11223344u);
    EXPECT_EQ(guest.read32(heap + 68), 0x11223344u);
    EXPECT_EQ(guest.read32(heap + 72), 0u);
    EXPECT_EQ(guest.call("RtlCompareMemoryUlong", {heap + 64, 12, 0x11223344}), 8u);
    // Memory that is not there: nothing is done, nothing breaks.
    guest.call("RtlZeroMemory", {0x00300000, 16});
    guest.call("RtlMoveMemory", {heap, 0x00300000, 16});
    EXPECT_EQ(std::memcmp(at(heap), "ababcdef", 8), 0);
    // 0xFFFFFFF0 plus 0x20 wraps past the top of the 32-bit space, and nothing is compared.
    EXPECT_EQ(guest.call("RtlCompareMemory", {heap, 0xFFFFFFF0, 0x20}), 0u);
    EXPECT_EQ(fastcall("RtlUlongByteSwap", 0x11223344, 0), 0x44332211u);
    EXPECT_EQ(fastcall("RtlUshortByteSwap", 0xAAAA1122, 0) & 0xFFFF, 0x2211u);
}

TEST_F(RtlMemoryTest, InterlockedWords) {
    const uint32_t word = heap + 128;
    guest.write32(word, 5);
    EXPECT_EQ(fastcall("InterlockedIncrement", word, 0), 6u);
    EXPECT_EQ(fastcall("InterlockedDecrement", word, 0), 5u);
    EXPECT_EQ(fastcall("InterlockedExchange", word, 9), 5u);
    EXPECT_EQ(fastcall("InterlockedExchangeAdd", word, 0xFFFFFFFF), 9u);
    EXPECT_EQ(guest.read32(word), 8u);
    // The new value is in edx and the comparand on the stack. The old word is returned either way,
    // so a caller learns of success by comparing it with the comparand.
    EXPECT_EQ(fastcall("InterlockedCompareExchange", word, 1, {7}), 8u); // no match
    EXPECT_EQ(guest.read32(word), 8u);
    EXPECT_EQ(fastcall("InterlockedCompareExchange", word, 1, {8}), 8u);
    EXPECT_EQ(guest.read32(word), 1u);
    guest.write32(word + 1, 41); // unaligned still works
    EXPECT_EQ(fastcall("InterlockedIncrement", word + 1, 0), 42u);
}

TEST_F(RtlMemoryTest, InterlockedIncrementsFromManyThreadsAllCount) {
    const uint32_t word = heap + 256;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([word] {
            // A context holds registers and a stack pointer, so threads cannot share one.
            GuestCall caller;
            const uint32_t ordinal = kernel::ExportOrdinal("InterlockedIncrement");
            for (int i = 0; i < 20000; ++i) {
                caller.context.ecx = word;
                caller.context.esp -= 4; // the return address
                kernel::CallExport(caller.context, caller.base(), ordinal);
            }
        });
    }
    // The plain read below is meaningful only after all writers have ended; 4 threads of 20000
    // make 80000.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(guest.read32(word), 80000u);
}

TEST_F(RtlMemoryTest, SinglyLinkedListsPushPopAndFlush) {
    const uint32_t head = heap + 512; // 8-byte aligned
    const uint32_t entries[] = {heap + 600, heap + 700, heap + 800};
    for (const uint32_t entry : entries) {
        fastcall("InterlockedPushEntrySList", head, entry);
    }
    EXPECT_EQ(guest.read32(head), entries[2]);
    EXPECT_EQ(guest.read32(head + 4) & 0xFFFF, 3u); // depth
    EXPECT_EQ(fastcall("InterlockedPopEntrySList", head, 0), entries[2]);
    EXPECT_EQ(fastcall("InterlockedPopEntrySList", head, 0), entries[1]);
    // Push returns the previous first entry. Two pops left entries[0] alone, so that is what comes
    // back.
    EXPECT_EQ(fastcall("InterlockedPushEntrySList", head, entries[2]), entries[0]);
    EXPECT_EQ(fastcall("InterlockedFlushSList", head, 0), entries[2]);
    EXPECT_EQ(guest.read32(head), 0u);
    EXPECT_EQ(guest.read32(head + 4) & 0xFFFF, 0u);
    EXPECT_EQ(fastcall("InterlockedPopEntrySList", head, 0), 0u);
    EXPECT_EQ(fastcall("InterlockedPopEntrySList", 0x00300000, 0), 0u);
}

} // namespace
