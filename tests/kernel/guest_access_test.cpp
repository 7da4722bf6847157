/*
 * Checks the accessors that stand between kernel code and guest memory: range checks, copies,
 * atomic words, and stack arguments and results. The fixture commits a single page, so addresses
 * near PAGE_END show what happens when a range is only partly there. Such a range is refused as a
 * whole: pointers come back null, copies return false and change nothing, and reads with a
 * fallback return it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"

namespace {

// One committed page with nothing committed after it.
constexpr uint32_t PAGE = 0x7FE00000;
constexpr uint32_t PAGE_END = PAGE + memory::PAGE_BYTES;

class GuestAccessTest : public ::testing::Test {
protected:
    // Runs before each test, so Reserve has to succeed on repeated calls too. TearDown gives the
    // page back, and the next test starts with a zeroed one, which FailedCopiesTouchNeitherSide
    // relies on.
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        ASSERT_TRUE(memory::Commit(PAGE, memory::PAGE_BYTES, memory::PAGE_READWRITE));
        ASSERT_FALSE(memory::IsCommitted(PAGE_END));
    }
    void TearDown() override { memory::Decommit(PAGE, memory::PAGE_BYTES); }
};

TEST_F(GuestAccessTest, RangesAreHandedOutOnlyWhenEveryByteIsCommitted) {
    struct Case {
        uint32_t address;
        // 64 bits wide for the last case: cut to 32 bits, a size of 1 << 32 would become 0, an
        // empty range that counts as usable.
        uint64_t size;
        bool usable;
    } cases[] = {
        {PAGE, memory::PAGE_BYTES, true},
        {PAGE_END - 4, 4, true},
        {PAGE_END - 4, 5, false}, // one byte past the page
        {PAGE_END, 1, false},
        {PAGE_END, 0, true}, // an empty range touches nothing
        {0, 4, false},
        {0xFFFFFFFC, 8, false},                     // would wrap past 4 GB
        {0x80000000, memory::PHYSICAL_BYTES, true}, // the console memory is always there
        {PAGE, uint64_t{1} << 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.size);
        EXPECT_EQ(guest::ReadableBytes(c.address, c.size) != nullptr, c.usable);
        EXPECT_EQ(guest::WritableBytes(c.address, c.size) != nullptr, c.usable);
    }
}

TEST_F(GuestAccessTest, FailedCopiesTouchNeitherSide) {
    const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Four of the eight bytes would fit; the write is refused before the first of them is stored.
    EXPECT_FALSE(guest::WriteBytes(PAGE_END - 4, pattern, sizeof pattern));
    uint32_t tail = 0;
    ASSERT_TRUE(guest::Read32(PAGE_END - 4, tail));
    EXPECT_EQ(tail, 0u); // the part that was committed stays as it was

    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(guest::ReadBytes(PAGE_END - 4, out, sizeof out));
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(guest::ReadOr<uint32_t>(PAGE_END, 0xDEADBEEF), 0xDEADBEEFu);
    EXPECT_FALSE(guest::FillBytes(PAGE_END - 1, 0xFF, 2));
    EXPECT_FALSE(guest::MoveBytes(PAGE, PAGE_END - 2, 4));

    ASSERT_TRUE(guest::WriteBytes(PAGE, pattern, sizeof pattern));
    // The page holds 1 to 8 and becomes 1 2 1 2 3 4 5 6. A plain forward copy would read bytes it
    // had already overwritten and leave 2 at PAGE + 7 instead of 6.
    ASSERT_TRUE(guest::MoveBytes(PAGE + 2, PAGE, 6)); // overlapping, as memmove
    EXPECT_EQ(guest::ReadOr<uint8_t>(PAGE + 7), 6);
    EXPECT_EQ(guest::ReadOr<uint16_t>(PAGE), 0x0201);
}

// Each word must be aligned to its own size: PAGE + 4 will do for 32 bits but not for 64. PAGE_END
// is aligned but not committed, so it gives null as well.
TEST_F(GuestAccessTest, AtomicWordsMustBeAligned) {
    EXPECT_NE(guest::AtomicWord<uint32_t>(PAGE + 4), nullptr);
    EXPECT_EQ(guest::AtomicWord<uint32_t>(PAGE + 2), nullptr);
    EXPECT_NE(guest::AtomicWord<uint64_t>(PAGE + 8), nullptr);
    EXPECT_EQ(guest::AtomicWord<uint64_t>(PAGE + 4), nullptr);
    EXPECT_EQ(guest::AtomicWord<uint32_t>(PAGE_END), nullptr);
}

TEST_F(GuestAccessTest, StackArgumentsResultAndPop) {
    X86Context context;
    context.esp = PAGE_END - 16; // return address, then three words; the fourth is off the stack
    const float half = 0.5f;
    uint32_t half_bits;
    std::memcpy(&half_bits, &half, 4);
    ASSERT_TRUE(guest::Write32(context.esp + 4, 0x11111111));
    ASSERT_TRUE(guest::Write32(context.esp + 8, half_bits));
    ASSERT_TRUE(guest::Write32(context.esp + 12, 0x22222222));

    EXPECT_EQ(guest::Arg(context, 0), 0x11111111u);
    EXPECT_EQ(guest::ArgFloat(context, 1), 0.5f);
    EXPECT_EQ(guest::Arg<int32_t>(context, 2), 0x22222222);
    // A 64-bit argument takes two stack words, the lower one first: argument 0 fills the low half
    // and the bits of 0.5f the high half.
    EXPECT_EQ(guest::Arg<uint64_t>(context, 0), uint64_t{half_bits} << 32 | 0x11111111u);
    EXPECT_EQ(guest::Arg(context, 3), 0u);           // past the stack's end reads 0
    EXPECT_EQ(guest::Arg<uint64_t>(context, 2), 0u); // half of it is missing

    // Pops the return address and three argument words, 4 + 3 * 4 = 16 bytes, which brings esp
    // back to PAGE_END.
    guest::Return(context, 7, 3);
    EXPECT_EQ(context.eax, 7u);
    EXPECT_EQ(context.esp, PAGE_END);
    guest::SetResult64(context, 0x0123456789ABCDEFull);
    EXPECT_EQ(context.eax, 0x89ABCDEFu);
    EXPECT_EQ(context.edx, 0x01234567u);
}

} // namespace
