/*
 * Checks the guest's virtual memory calls directly, without going through guest code: reserving,
 * committing, decommitting, releasing, protecting and querying. Base and size are passed by
 * reference and come back rounded to what the call really covered, so the tests check these along
 * with the status. Order matters within a test, as later steps rely on the pages that earlier ones
 * reserved, committed or gave back.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/memory.h"

namespace {

constexpr uint32_t SUCCESS = 0;

class VirtualMemoryTest : public ::testing::Test {
protected:
    // Two tests let the allocator choose and expect USER_FIRST, so each test has to begin with an
    // empty user region. If this assertion fails, the test body is not run.
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
};

TEST_F(VirtualMemoryTest, ReserveThenCommitThenRelease) {
    // Zero asks the allocator to choose the address, which it stores back here.
    uint32_t base = 0;
    uint32_t size = 0x30000;
    ASSERT_EQ(memory::AllocateVirtual(base, size, memory::MEM_RESERVE, memory::PAGE_READWRITE),
              SUCCESS);
    EXPECT_EQ(base, memory::USER_FIRST);
    EXPECT_EQ(size, 0x30000u);
    EXPECT_FALSE(memory::IsCommitted(base));

    // The range runs from 0x1234 to 0x2233 past the base and so touches two pages: the base is
    // rounded down to 0x1000 and the size grows to 0x2000.
    uint32_t commit_base = base + 0x1234;
    uint32_t commit_size = 0x1000;
    ASSERT_EQ(memory::AllocateVirtual(commit_base, commit_size, memory::MEM_COMMIT,
                                      memory::PAGE_READWRITE),
              SUCCESS);
    EXPECT_EQ(commit_base, base + 0x1000);
    EXPECT_EQ(commit_size, 0x2000u); // the pages the range touches
    EXPECT_TRUE(memory::IsCommitted(base + 0x1000, 0x2000));
    EXPECT_FALSE(memory::IsCommitted(base));

    memory::VirtualInfo info;
    // A query describes the run of like pages starting at the page that holds the address, not the
    // whole allocation.
    ASSERT_EQ(memory::QueryVirtual(base + 0x1800, info), SUCCESS);
    EXPECT_EQ(info.base, base + 0x1000);
    EXPECT_EQ(info.allocation_base, base);
    EXPECT_EQ(info.region_size, 0x2000u);
    EXPECT_EQ(info.state, memory::MEM_COMMIT);
    EXPECT_EQ(info.protect, memory::PAGE_READWRITE);
    ASSERT_EQ(memory::QueryVirtual(base + 0x3000, info), SUCCESS);
    EXPECT_EQ(info.state, memory::MEM_RESERVE);
    // The rest of the reservation: 0x30000 - 0x3000.
    EXPECT_EQ(info.region_size, 0x2D000u);
    ASSERT_EQ(memory::QueryVirtual(base + 0x30000, info), SUCCESS);
    EXPECT_EQ(info.state, memory::MEM_FREE);

    uint32_t release_base = base + 0x1000;
    // A release takes size 0, meaning the whole allocation, and stores the size it freed here.
    uint32_t release_size = 0;
    EXPECT_EQ(memory::FreeVirtual(release_base, release_size, memory::MEM_RELEASE),
              0xC000009Fu); // not at the base
    release_base = base;
    ASSERT_EQ(memory::FreeVirtual(release_base, release_size, memory::MEM_RELEASE), SUCCESS);
    EXPECT_EQ(release_size, 0x30000u);
    EXPECT_FALSE(memory::IsCommitted(base + 0x1000));
    EXPECT_EQ(memory::FreeVirtual(release_base, release_size, memory::MEM_RELEASE),
              0xC00000A0u); // nothing left there
}

TEST_F(VirtualMemoryTest, BadRequestsGetTheConsoleStatus) {
    // Occupies 0x00100000 to 0x0010FFFF, which the first two rows below collide with.
    uint32_t base = 0x00100000;
    uint32_t size = 0x10000;
    ASSERT_EQ(memory::AllocateVirtual(base, size, memory::MEM_RESERVE | memory::MEM_COMMIT,
                                      memory::PAGE_READWRITE),
              SUCCESS);
    // The fourth-last row names an unsupported protection value. The next two run past the end:
    // 0x7FFF0000 + 0x10000 reaches 0x80000000, and 0xFFFF0000 + 0x20000 wraps round to 0x10000.
    struct Case {
        uint32_t base, size, type, protect, status;
    } cases[] = {
        {0x00100000, 0x1000, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC0000018},
        {0x00108000, 0x10000, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC0000018},
        {0x00200000, 0x1000, memory::MEM_COMMIT, memory::PAGE_READWRITE, 0xC0000018},
        {0x00200000, 0, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC000000D},
        {0x00200000, 0x1000, 0, memory::PAGE_READWRITE, 0xC000000D},
        {0x00200000, 0x1000, memory::MEM_RESERVE | 0x40, memory::PAGE_READWRITE, 0xC000000D},
        {0x00200000, 0x1000, memory::MEM_RESERVE, 0x06, 0xC0000045},
        {0x7FFF0000, 0x10000, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC000000D},
        {0xFFFF0000, 0x20000, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC000000D},
        {0x00008000, 0x1000, memory::MEM_RESERVE, memory::PAGE_READWRITE, 0xC000000D},
    };
    for (const Case& c : cases) {
        // Copies, because the call may change its base and size and the table is const.
        uint32_t b = c.base;
        uint32_t s = c.size;
        EXPECT_EQ(memory::AllocateVirtual(b, s, c.type, c.protect), c.status)
            << std::hex << c.base << " " << c.size << " " << c.type << " " << c.protect;
    }
    uint32_t free_base = 0x00100000;
    uint32_t free_size = 0x1000;
    // Decommitting and releasing are separate requests and cannot be combined in one call.
    EXPECT_EQ(memory::FreeVirtual(free_base, free_size, memory::MEM_DECOMMIT | memory::MEM_RELEASE),
              0xC000000Du);
    // Gives back the first page alone; the address range stays reserved and the next page stays
    // committed.
    ASSERT_EQ(memory::FreeVirtual(free_base, free_size, memory::MEM_DECOMMIT), SUCCESS);
    EXPECT_FALSE(memory::IsCommitted(0x00100000));
    EXPECT_TRUE(memory::IsCommitted(0x00101000));
    uint32_t old_protect = 0;
    uint32_t protect_base = 0x00100000;
    uint32_t protect_size = 0x2000;
    EXPECT_EQ(
        memory::ProtectVirtual(protect_base, protect_size, memory::PAGE_READONLY, old_protect),
        0xC000002Du); // the first page is no longer committed
    // Moves past the decommitted page, so the same size now covers 0x00101000 to 0x00102FFF, all
    // of it committed.
    protect_base = 0x00101000;
    ASSERT_EQ(
        memory::ProtectVirtual(protect_base, protect_size, memory::PAGE_READONLY, old_protect),
        SUCCESS);
    EXPECT_EQ(old_protect, memory::PAGE_READWRITE);
    // The second page of the range, to show that the change reached beyond the first.
    EXPECT_EQ(memory::QueryProtection(0x00102000), memory::PAGE_READONLY);
}

TEST_F(VirtualMemoryTest, QueriesAboveTheUserRegionDescribePages) {
    const uint32_t block = memory::AllocateSystem(2 * memory::PAGE_BYTES, memory::PAGE_BYTES);
    memory::VirtualInfo info;
    ASSERT_EQ(memory::QueryVirtual(block + 10, info), 0u);
    EXPECT_EQ(info.base, block);
    EXPECT_EQ(info.state, memory::MEM_COMMIT);
    EXPECT_EQ(info.protect, memory::PAGE_READWRITE);
    // At least two pages, since neighbouring pages in the same state may be counted in the same
    // run.
    EXPECT_GE(info.region_size, 2 * memory::PAGE_BYTES);
    ASSERT_EQ(memory::QueryVirtual(0xC0000000, info), 0u);
    EXPECT_EQ(info.state, memory::MEM_FREE);
    ASSERT_EQ(memory::QueryVirtual(0xF0001000, info), 0u);
    EXPECT_EQ(info.state, memory::MEM_COMMIT);
    // The run reaches the end of the physical window, less the one page that lies before the
    // queried address.
    EXPECT_EQ(info.region_size, memory::PHYSICAL_BYTES - 0x1000);
    EXPECT_EQ(memory::QueryVirtual(0x1000, info), 0xC000000Du);
}

TEST_F(VirtualMemoryTest, TopDownAndCommitWithoutReserve) {
    uint32_t base = 0;
    uint32_t size = 0x1000;
    // With no address given, a commit also makes the reservation. A commit at a chosen address
    // that nobody reserved is refused, as the table above shows.
    ASSERT_EQ(memory::AllocateVirtual(base, size, memory::MEM_COMMIT, memory::PAGE_READWRITE),
              SUCCESS);
    EXPECT_EQ(base, memory::USER_FIRST);
    EXPECT_TRUE(memory::IsCommitted(base));
    uint32_t top = 0;
    uint32_t top_size = 0x1000;
    ASSERT_EQ(memory::AllocateVirtual(top, top_size, memory::MEM_RESERVE | memory::MEM_TOP_DOWN,
                                      memory::PAGE_READWRITE),
              SUCCESS);
    // One page was asked for, yet the base is a multiple of 0x10000 and not the topmost page.
    EXPECT_EQ(top, 0x7FFE0000u);
}

} // namespace
