/*
 * Calls the kernel memory exports by name through a GuestCall and checks both what they return and
 * the state they leave behind. Each test gets a scratch block in guest memory, because several of
 * these exports take guest addresses of the words they read and fill in. Virtual memory comes
 * first, then contiguous, pool and system allocations, then the statistics record. Addresses in
 * uncommitted memory serve as the failing arguments.
 */
#include <gtest/gtest.h>

#include "tests/fixtures/edition/guest_memory.h"

namespace {

constexpr uint32_t ACCESS_VIOLATION = 0xC0000005;

class MemoryExportsTest : public ::testing::Test {
protected:
    GuestCall guest;
    uint32_t scratch = 0;

    void SetUp() override { scratch = memory::AllocateSystem(256, 16); }
};

TEST_F(MemoryExportsTest, NtAllocateAndFreeVirtualMemory) {
    const uint32_t base_pointer = scratch;
    const uint32_t size_pointer = scratch + 4;
    // Base and size are both passed by address. A base of 0 leaves the choice to the allocator,
    // and the chosen address is read back from the same word.
    guest.write32(base_pointer, 0);
    guest.write32(size_pointer, 0x5000);
    ASSERT_EQ(guest.call("NtAllocateVirtualMemory",
                         {base_pointer, 0, size_pointer, memory::MEM_RESERVE | memory::MEM_COMMIT,
                          memory::PAGE_READWRITE}),
              0u);
    const uint32_t base = guest.read32(base_pointer);
    EXPECT_EQ(guest.read32(size_pointer), 0x5000u);
    EXPECT_TRUE(memory::IsCommitted(base, 0x5000));

    const uint32_t info = scratch + 16;
    // The queried address lies inside the first page, yet the record describes the whole region:
    // its base at offset 0, its size at 12 and its state at 16.
    ASSERT_EQ(guest.call("NtQueryVirtualMemory", {base + 0x10, info}), 0u);
    EXPECT_EQ(guest.read32(info), base);
    EXPECT_EQ(guest.read32(info + 12), 0x5000u);
    EXPECT_EQ(guest.read32(info + 16), memory::MEM_COMMIT);

    // With MEM_RELEASE a size of 0 releases the whole allocation that starts at the base.
    guest.write32(size_pointer, 0);
    ASSERT_EQ(guest.call("NtFreeVirtualMemory", {base_pointer, size_pointer, memory::MEM_RELEASE}),
              0u);
    EXPECT_FALSE(memory::IsCommitted(base));

    // Pointers from the guest into memory that is not there.
    EXPECT_EQ(guest.call("NtAllocateVirtualMemory",
                         {0x00300000, 0, size_pointer, memory::MEM_COMMIT, memory::PAGE_READWRITE}),
              ACCESS_VIOLATION);
    // Four bytes read at 0xFFFFFFFE would run past the 4 GB address space, so this pointer has to
    // fail as a whole.
    EXPECT_EQ(guest.call("NtAllocateVirtualMemory",
                         {base_pointer, 0, 0xFFFFFFFE, memory::MEM_COMMIT, memory::PAGE_READWRITE}),
              ACCESS_VIOLATION);
    EXPECT_EQ(guest.call("NtQueryVirtualMemory", {base, 0x00300000}), ACCESS_VIOLATION);
    // Both pointers are good here, so the status comes from the second argument, 22, and differs
    // from an access violation.
    EXPECT_EQ(guest.call("NtAllocateVirtualMemory", {base_pointer, 22, size_pointer,
                                                     memory::MEM_COMMIT, memory::PAGE_READWRITE}),
              0xC00000F0u);
}

TEST_F(MemoryExportsTest, ContiguousAndPoolExports) {
    const uint32_t block = guest.call(
        "MmAllocateContiguousMemoryEx",
        {0x1800, 0x100000, 0x1FFFFF, 0x10000, memory::PAGE_READWRITE | memory::PAGE_WRITECOMBINE});
    // The lowest allowed physical address, 0x100000, is already a multiple of 0x10000, so the
    // block lands there and is seen at 0x80000000 + 0x100000. Its 0x1800 bytes take two pages,
    // hence the size of 0x2000 below.
    EXPECT_EQ(block, 0x80100000u);
    EXPECT_EQ(guest.call("MmGetPhysicalAddress", {block + 0x10}), 0x00100010u);
    EXPECT_EQ(guest.call("MmQueryAllocationSize", {block}), 0x2000u);
    EXPECT_EQ(guest.call("MmQueryAddressProtect", {block}),
              memory::PAGE_READWRITE | memory::PAGE_WRITECOMBINE);
    guest.call("MmFreeContiguousMemory", {block});
    EXPECT_EQ(guest.call("MmQueryAllocationSize", {block}), 0u);
    EXPECT_EQ(guest.call("MmAllocateContiguousMemory", {0x1000}), 0x80000000u);

    const uint32_t pool = guest.call("ExAllocatePoolWithTag", {40, 0x74736574});
    EXPECT_NE(pool, 0u);
    // 40 bytes are rounded up to the next multiple of 16, which is 48. Once the block is freed,
    // the same query gives 0.
    EXPECT_EQ(guest.call("ExQueryPoolBlockSize", {pool}), 48u);
    guest.call("ExFreePool", {pool});
    EXPECT_EQ(guest.call("ExQueryPoolBlockSize", {pool}), 0u);

    const uint32_t pages = guest.call("MmAllocateSystemMemory", {0x1001, memory::PAGE_READWRITE});
    EXPECT_EQ(pages % memory::PAGE_BYTES, 0u);
    // 0x1001 bytes spill one byte into a second page, and the free returns the number of pages.
    EXPECT_EQ(guest.call("MmFreeSystemMemory", {pages, 0x1001}), 2u);
    EXPECT_EQ(guest.call("MmIsAddressValid", {0x80000000}), 1u);
    EXPECT_EQ(guest.call("MmIsAddressValid", {0x00300000}), 0u);
}

TEST_F(MemoryExportsTest, QueryStatisticsChecksItsRecord) {
    // The caller states the record's length in its first word. 36 is accepted and 12 is refused,
    // and on success the next word receives the number of physical pages.
    guest.write32(scratch, 36);
    EXPECT_EQ(guest.call("MmQueryStatistics", {scratch}), 0u);
    EXPECT_EQ(guest.read32(scratch + 4), memory::PHYSICAL_BYTES / memory::PAGE_BYTES);
    guest.write32(scratch, 12);
    EXPECT_EQ(guest.call("MmQueryStatistics", {scratch}), 0xC000000Du);
    EXPECT_EQ(guest.call("MmQueryStatistics", {0x00300000}), ACCESS_VIOLATION);
}

} // namespace
