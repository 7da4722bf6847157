/*
 * Exercises the memory module directly and checks addresses, commit state, protection and
 * contents. The fixture reserves the guest address space before each test, and tests reach guest
 * memory by adding a guest address to the host base of that space. Physical memory shows through
 * two windows, at 0x80000000 and at 0xF0000000, and several tests change it through one and look
 * through the other. Many expected addresses are exact, such as a first contiguous block at
 * 0x80000000, so they hold only when a test starts with no blocks in use.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel/memory.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
    // Only adds the offset and checks nothing, so the page has to be committed before the pointer
    // is used.
    uint8_t* at(uint32_t address) { return memory::GuestBase() + address; }
};

TEST_F(MemoryTest, AliasWritesAreVisibleThroughBothViews) {
    const uint32_t block = memory::AllocateContiguous(8192, 0, 0xFFFFFFFF, 0);
    ASSERT_NE(block, 0u);
    const uint32_t physical = memory::PhysicalAddress(block);
    const uint32_t alias = memory::PHYSICAL_ALIAS + physical;
    std::memcpy(at(block + 100), "window", 7);
    EXPECT_STREQ(reinterpret_cast<char*>(at(alias + 100)), "window");
    // Offset 5000 falls in the second page of the block, so the sharing is checked beyond the
    // first page and in the other direction. The length of 6 includes the NUL that the string
    // comparison needs.
    std::memcpy(at(alias + 5000), "alias", 6);
    EXPECT_STREQ(reinterpret_cast<char*>(at(block + 5000)), "alias");
    EXPECT_EQ(memory::PhysicalAddress(alias), physical);
    // A physical address maps back to the window at 0x80000000, where block was allocated, and not
    // to the alias.
    EXPECT_EQ(memory::PhysicalToVirtual(physical), block);
}

TEST_F(MemoryTest, PhysicalAddressTables) {
    // Both functions get the same input. 0xF0001234 has the physical address 0x1234 but is already
    // virtual and stays as it is, while plain 0x1234 becomes 0x80001234. 0x04000000 is the first
    // address past 64 MB, so both return it unchanged.
    struct Case {
        uint32_t in, physical, to_virtual;
    } cases[] = {
        {0x80000000, 0x00000000, 0x80000000}, {0x83FFFFFF, 0x03FFFFFF, 0x83FFFFFF},
        {0xF0001234, 0x00001234, 0xF0001234}, {0xF3FFFFFF, 0x03FFFFFF, 0xF3FFFFFF},
        {0x84000000, 0x84000000, 0x84000000}, {0xF4000000, 0xF4000000, 0xF4000000},
        {0x00001234, 0x00001234, 0x80001234}, {0x03FFFFFF, 0x03FFFFFF, 0x83FFFFFF},
        {0x04000000, 0x04000000, 0x04000000}, {0xB0000000, 0xB0000000, 0xB0000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memory::PhysicalAddress(c.in), c.physical) << std::hex << c.in;
        EXPECT_EQ(memory::PhysicalToVirtual(c.in), c.to_virtual) << std::hex << c.in;
    }
}

TEST_F(MemoryTest, IsCommittedCoversViewsPagesAndRanges) {
    EXPECT_TRUE(memory::IsCommitted(0x80000000));
    EXPECT_TRUE(memory::IsCommitted(0x83FFFFFF));
    EXPECT_TRUE(memory::IsCommitted(0xF3FFFFFF));
    EXPECT_TRUE(memory::IsCommitted(0x80000000, memory::PHYSICAL_BYTES));
    EXPECT_FALSE(memory::IsCommitted(0x84000000));
    EXPECT_FALSE(memory::IsCommitted(0x83FFFFFF, 2)); // runs past the window
    EXPECT_FALSE(memory::IsCommitted(0x00400000));
    EXPECT_FALSE(memory::IsCommitted(0xFFFFFFFF, 2)); // wraps past 4 GB
    // The length is passed in 64 bits. Cut to 32 bits, 1 << 33 would become 0 and the oversized
    // range would go unnoticed.
    EXPECT_FALSE(memory::IsCommitted(0, uint64_t{1} << 33));

    ASSERT_TRUE(memory::Commit(0x00400000, 0x2000, memory::PAGE_READWRITE));
    EXPECT_TRUE(memory::IsCommitted(0x00400000));
    EXPECT_TRUE(memory::IsCommitted(0x00401FFF));
    EXPECT_TRUE(memory::IsCommitted(0x00400000, 0x2000));
    EXPECT_FALSE(memory::IsCommitted(0x00400000, 0x2001)); // the third page is not committed
    EXPECT_FALSE(memory::IsCommitted(0x00402000));
    EXPECT_EQ(memory::QueryProtection(0x00400000), memory::PAGE_READWRITE);
    // A protection of 0 means that the page is not committed.
    EXPECT_EQ(memory::QueryProtection(0x00402000), 0u);
}

TEST_F(MemoryTest, DecommittedPagesReadZeroWhenCommittedAgain) {
    const uint32_t address = 0x00500000;
    ASSERT_TRUE(memory::Commit(address, 3 * memory::PAGE_BYTES, memory::PAGE_READWRITE));
    // The nonzero fill gives the last comparison its meaning: a page that kept its old contents
    // would still read 0xAB.
    std::memset(at(address), 0xAB, 3 * memory::PAGE_BYTES);
    memory::Decommit(address, 3 * memory::PAGE_BYTES);
    EXPECT_FALSE(memory::IsCommitted(address));
    ASSERT_TRUE(memory::Commit(address, 3 * memory::PAGE_BYTES, memory::PAGE_READWRITE));
    const std::vector<uint8_t> zero(3 * memory::PAGE_BYTES, 0);
    EXPECT_EQ(std::memcmp(at(address), zero.data(), zero.size()), 0);
}

TEST_F(MemoryTest, CommitOfCommittedPagesKeepsTheirContents) {
    const uint32_t address = 0x00600000;
    ASSERT_TRUE(memory::Commit(address, memory::PAGE_BYTES, memory::PAGE_READWRITE));
    at(address)[10] = 7;
    // This commit overlaps the page already in use and adds one after it. The old byte can still
    // be read afterwards, since a read-only page allows reads; the protection is checked on the
    // added page.
    ASSERT_TRUE(memory::Commit(address, 2 * memory::PAGE_BYTES, memory::PAGE_READONLY));
    EXPECT_EQ(at(address)[10], 7);
    EXPECT_EQ(memory::QueryProtection(address + memory::PAGE_BYTES), memory::PAGE_READONLY);
    EXPECT_FALSE(memory::Commit(address, memory::PAGE_BYTES, 0x03)); // not a protection
}

struct HookLog {
    // The hook is a plain function pointer without a context argument, so the log it appends to
    // has to be static. Its entries outlive a single test.
    static inline std::vector<std::string> calls;
    static void record(uint32_t address, uint32_t size, bool committed) {
        char text[64];
        std::snprintf(text, sizeof text, "%08X+%X %s", address, size, committed ? "on" : "off");
        calls.push_back(text);
    }
};

TEST_F(MemoryTest, CommitHookSeesCommitsAndDecommits) {
    memory::SetCommitHook(HookLog::record);
    // 0x1800 bytes reach into a second page, so the hook is told the rounded size, 0x2000.
    ASSERT_TRUE(memory::Commit(0x00700000, 0x1800, memory::PAGE_READWRITE));
    memory::Decommit(0x00700000, 0x2000);
    memory::Decommit(0x00700000, 0x2000); // nothing left: no call
    // Setting a hook returns the one it replaces, and null removes it. The commit that follows
    // must therefore leave no entry, and later tests do not add to the log.
    EXPECT_EQ(memory::SetCommitHook(nullptr), &HookLog::record);
    ASSERT_TRUE(memory::Commit(0x00800000, 0x1000, memory::PAGE_READWRITE));
    EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"00700000+2000 on", "00700000+2000 off"}));
}

TEST_F(MemoryTest, ContiguousBoundsAndAlignmentTable) {
    struct Case {
        // An expected value of 0 means that no address fits. Two pages from 0 end at 0x1FFF, one
        // byte past the bound 0x1FFE, so that row fails. An alignment of 0x3001 is odd, so the
        // first multiple it shares with 0x1000 is 0x3001000.
        uint32_t size, lowest, highest, alignment, expected;
    } cases[] = {
        {0, 0, 0xFFFFFFFF, 0, 0x80000000}, // size 0 takes one page
        {1, 0, 0xFFFFFFFF, 4, 0x80000000}, // small alignments become a page
        {0x1000, 0x10000, 0xFFFFFFFF, 0, 0x80010000},
        {0x1000, 0x10001, 0xFFFFFFFF, 0, 0x80011000},    // a block starts on a page of its own
        {0x1000, 0x80020000, 0xFFFFFFFF, 0, 0x80020000}, // a virtual bound counts physically
        {0x1000, 0, 0xFFF, 0, 0x80000000},               // the last byte may sit on the bound
        {0x2000, 0, 0x1FFE, 0, 0},
        {0x1000, 0x3FFF000, 0xFFFFFFFF, 0, 0x83FFF000}, // highest is clamped to 64 MB
        {0x2000, 0x3FFF000, 0xFFFFFFFF, 0, 0},
        {0x1000, 0x1000, 0xFFFFFFFF, 0x10000, 0x80010000},
        {0x1000, 0x1000, 0xFFFFFFFF, 0x3001, 0x80000000 + 0x3001 * 0x1000}, // lcm with a page
        {0x4000001, 0, 0xFFFFFFFF, 0, 0}, // larger than the window
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        const uint32_t address =
            memory::AllocateContiguous(c.size, c.lowest, c.highest, c.alignment);
        EXPECT_EQ(address, c.expected)
            << std::hex << c.size << " " << c.lowest << " " << c.highest << " " << c.alignment;
        // Each block is released before the next row, since the expected addresses assume an empty
        // window. A failed row passes 0 at a time when no block is in use.
        memory::FreeContiguous(address);
    }
}

TEST_F(MemoryTest, ContiguousBlocksDoNotOverlapAndAreZeroed) {
    const uint32_t first = memory::AllocateContiguous(0x1800, 0, 0xFFFFFFFF, 0);
    const uint32_t second = memory::AllocateContiguous(10, 0, 0xFFFFFFFF, 0);
    EXPECT_EQ(first, 0x80000000u);
    EXPECT_EQ(second, 0x80002000u);
    EXPECT_EQ(memory::ContiguousSize(first), 0x2000u);
    // The size is looked up through the alias of the second block, so either view of a block's
    // start identifies it. Its 10 bytes took one page.
    EXPECT_EQ(memory::ContiguousSize(memory::PHYSICAL_ALIAS + 0x2000), 0x1000u);
    std::memset(at(first), 0x5A, 0x2000);
    memory::FreeContiguous(first);
    memory::FreeContiguous(first);      // a second free is ignored
    memory::FreeContiguous(0x80001000); // so is an address that starts no block
    // The request is exactly as large as the hole left by first, so it lands there again, and the
    // 0x5A bytes must have been cleared.
    const uint32_t again = memory::AllocateContiguous(0x2000, 0, 0xFFFFFFFF, 0);
    EXPECT_EQ(again, first);
    const std::vector<uint8_t> zero(0x2000, 0);
    EXPECT_EQ(std::memcmp(at(again), zero.data(), zero.size()), 0);
    EXPECT_EQ(memory::ContiguousSize(second), 0x1000u);
}

TEST_F(MemoryTest, ContiguousFailureLogsItsLine) {
    // These three pages of 4 KB are the 12 KB in use that the message reports.
    ASSERT_NE(memory::AllocateContiguous(0x3000, 0, 0xFFFFFFFF, 0), 0u);
    ::testing::internal::CaptureStderr();
    // 0x3FFF000 is the last page of the window, so two pages cannot fit above it. The message
    // shows the bounds as virtual addresses, with the highest clamped to 83FFFFFF.
    EXPECT_EQ(memory::AllocateContiguous(0x2000, 0x3FFF000, 0xFFFFFFFF, 0x2000), 0u);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("error: memory: contiguous allocation of 2000 bytes failed "
                        "(83FFF000..83FFFFFF align 2000), 12 KB in use"),
              std::string::npos)
        << text;
}

TEST_F(MemoryTest, SystemBlocksAreFirstFitZeroedAndAligned) {
    const uint32_t a = memory::AllocateSystem(24, 0);
    const uint32_t b = memory::AllocateSystem(1, 0);
    // b occupies offsets 32 to 47, and the next multiple of 64 is offset 64, so 16 bytes stay free
    // in front of c. Its 100 bytes round up to 112.
    const uint32_t c = memory::AllocateSystem(100, 64);
    EXPECT_EQ(a, memory::SYSTEM_FIRST);
    EXPECT_EQ(b, memory::SYSTEM_FIRST + 32); // 24 rounded up to 32
    EXPECT_EQ(c, memory::SYSTEM_FIRST + 64);
    EXPECT_EQ(memory::SystemSize(a), 32u);
    EXPECT_EQ(memory::SystemSize(c), 112u);
    EXPECT_TRUE(memory::IsCommitted(c, 112));
    std::memset(at(a), 0xEE, 32);
    memory::FreeSystem(a);
    memory::FreeSystem(a + 16); // starts no block: ignored
    EXPECT_EQ(memory::SystemSize(b), 16u);
    const uint32_t d = memory::AllocateSystem(16, 0); // first fit takes the freed hole
    EXPECT_EQ(d, memory::SYSTEM_FIRST);
    // The old block was filled with 0xEE, so zeros at both ends show that reused memory is
    // cleared.
    EXPECT_EQ(at(d)[0], 0);
    EXPECT_EQ(at(d)[15], 0);
    EXPECT_EQ(memory::AllocateSystem(0x10000001, 16), 0u); // more than the region
    // Rounded up to a multiple of 16 in 32 bits, this size would wrap to 0, so it must be refused
    // and not turned into a tiny block.
    EXPECT_EQ(memory::AllocateSystem(0xFFFFFFFF, 16), 0u);
    const uint32_t big = memory::AllocateSystem(1 << 20, 0x10000);
    EXPECT_EQ(big % 0x10000, 0u);
    EXPECT_TRUE(memory::IsCommitted(big, 1 << 20));
}

TEST_F(MemoryTest, HostAccessOfAPhysicalPageCoversBothViews) {
    // In this style the child runs the test binary again from the start, so it repeats the
    // allocation and the change of access before it reaches the faulting write.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t block = memory::AllocateContiguous(0x1000, 0, 0xFFFFFFFF, 0);
    ASSERT_TRUE(memory::SetHostAccess(block, 0x1000, memory::HostAccess::ReadOnly));
    // The default action, so that a sanitizer build's own fault report does not stand for it.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            at(memory::PHYSICAL_ALIAS + memory::PhysicalAddress(block))[0] = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Access is given back through the alias and then tried through the first view, the reverse of
    // the check above.
    ASSERT_TRUE(memory::SetHostAccess(memory::PHYSICAL_ALIAS + memory::PhysicalAddress(block),
                                      0x1000, memory::HostAccess::ReadWrite));
    at(block)[0] = 1;
    // Nothing is committed at this address in this test, and changing access there reports
    // failure.
    EXPECT_FALSE(memory::SetHostAccess(0x00900000, 0x1000, memory::HostAccess::ReadOnly));
}

} // namespace
