/*
 * Checks how guest format strings and guest text are turned into host strings, and how the print
 * exports deliver their output. The fixture hands out pieces of one 64 KB guest block in order,
 * for texts, argument words and buffers, and frees none of them singly. The formatting tests lay
 * arguments out as consecutive 32-bit words and pass their address to FormatGuest, while the last
 * tests call exports by name. Wide text is expected back as UTF-8.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel/guest_format.h"
#include "runtime/kernel/guest_string.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

class PrintTest : public ::testing::Test {
protected:
    GuestCall guest;
    uint32_t heap = 0;
    // The first unused address in the block. Code that places data at next must also move it on,
    // or the next helper call overwrites that data; a test has to stay within the 64 KB in total.
    uint32_t next = 0;

    void SetUp() override {
        heap = memory::AllocateSystem(64 * 1024, 16);
        next = heap;
    }

    uint32_t text(const std::string& value) {
        const uint32_t at = next;
        std::memcpy(guest.base() + at, value.c_str(), value.size() + 1);
        // Adding 16 before masking leaves room for the NUL and keeps an aligned next aligned. Five
        // characters advance it by 21 & ~15 = 16, and sixteen characters by 32.
        next += static_cast<uint32_t>(value.size() + 16) & ~15u;
        return at;
    }

    uint32_t wide(const std::u16string& value) {
        const uint32_t at = next;
        std::memcpy(guest.base() + at, value.c_str(), 2 * (value.size() + 1));
        // Each unit takes two bytes, and so does the terminator. Seven units need 16 bytes and get
        // 30 & ~15 = 16; eight need 18 and get 32.
        next += static_cast<uint32_t>(2 * value.size() + 16) & ~15u;
        return at;
    }

    // A 64-bit integer or a double fills two words, low half first. The list must supply a word
    // for each argument the format takes, since nothing is written after the last one.
    std::string format(const std::string& format, const std::vector<uint32_t>& words) {
        const uint32_t at = next;
        for (size_t i = 0; i < words.size(); ++i) {
            guest.write32(at + 4 * static_cast<uint32_t>(i), words[i]);
        }
        next += 4 * static_cast<uint32_t>(words.size()) + 16;
        kernel::GuestArguments arguments(at);
        return kernel::FormatGuest(format, arguments);
    }
};

TEST_F(PrintTest, FormatsTheConsoleConversions) {
    const uint32_t hello = text("hello");
    const uint32_t wide_text = wide(u"w\u00e9de");
    uint64_t half;
    const double value = 0.5;
    std::memcpy(&half, &value, 8);
    // A counted string: length 3, maximum 8, buffer.
    const uint32_t counted = next;
    // The shift binds tighter than the or, giving 0x00080003: the length in the low half and the
    // maximum in the high half. The length of 3 cuts "hello" to "hel" although the text goes on.
    guest.write32(counted, 3 | 8 << 16);
    guest.write32(counted + 4, hello);
    next += 16;
    // A star takes its number from the next word, so 4 and 1 print 1 in a field of four. A
    // precision of 1 cuts even the "(null)" text to "(". %hd keeps the low 16 bits, so 0x18000
    // becomes -32768. %n uses up a word and prints nothing, which leaves 9 for the %d after it.
    struct Case {
        const char* format;
        std::vector<uint32_t> words;
        const char* expected;
    } cases[] = {
        {"plain", {}, "plain"},
        {"%d %i %u", {0xFFFFFFFF, 42, 0xFFFFFFFF}, "-1 42 4294967295"},
        {"%08X|%-4x|%#x|%o", {0xBEEF, 0xa, 255, 8}, "0000BEEF|a   |0xff|10"},
        {"%+d % d %5d %-5d|", {7, 7, 7, 7}, "+7  7     7 7    |"},
        {"%*d|%-*d|%.*s|%.1s", {4, 1, 3, 2, 2, hello, 0}, "   1|2  |he|("},
        {"%I64d %llx", {0xFFFFFFFE, 0xFFFFFFFF, 0x89ABCDEF, 0x01234567}, "-2 123456789abcdef"},
        {"%hd %hu %hhx", {0x18000, 0x18000, 0x1FF}, "-32768 32768 ff"},
        {"%s|%.3s|%8s|%-6s|", {hello, hello, hello, hello}, "hello|hel|   hello|hello |"},
        {"%S|%ls|%ws",
         {wide_text, wide_text, wide_text},
         "w\xC3\xA9"
         "de|w\xC3\xA9"
         "de|w\xC3\xA9"
         "de"},
        {"%s %S", {0, 0}, "(null) (null)"},
        {"%c%c%C", {'o', 'k', 0xE9}, "ok\xC3\xA9"},
        {"%Z|%wZ", {counted, 0}, "hel|(null)"},
        {"%p", {0x1234}, "00001234"},
        {"%.2f %e %g",
         {static_cast<uint32_t>(half), static_cast<uint32_t>(half >> 32),
          static_cast<uint32_t>(half), static_cast<uint32_t>(half >> 32),
          static_cast<uint32_t>(half), static_cast<uint32_t>(half >> 32)},
         "0.50 5.000000e-01 0.5"},
        {"100%% %n%d %q", {0, 9}, "100% 9 %q"},
        {"trailing %", {}, "trailing "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.format, c.words), c.expected) << c.format;
    }
    // The most negative width is the widest left-justified field.
    std::string widest(1, '5'); // built in place: GCC 12 misreads operator+ here
    widest.append(4095, ' ').append(1, '|');
    // The width is -2147483648, whose positive counterpart does not fit in 32 bits. The field
    // comes out as 4096 characters: the digit and 4095 spaces.
    EXPECT_EQ(format("%*d|", {0x80000000, 5}), widest);
}

TEST_F(PrintTest, ArgumentsInMemoryThatIsNotThereReadAsZero) {
    // Formatting carries on with zeros, so %s sees a null pointer, and the reader remembers the
    // failure for Bad.
    kernel::GuestArguments arguments(0x00300000);
    EXPECT_EQ(kernel::FormatGuest("%d %s", arguments), "0 (null)");
    EXPECT_TRUE(arguments.Bad());
}

TEST_F(PrintTest, ReadGuestStringStopsAtLimitNulAndUncommittedMemory) {
    const uint32_t hello = text("hello");
    EXPECT_EQ(kernel::ReadGuestString(hello, 100), "hello");
    EXPECT_EQ(kernel::ReadGuestString(hello, 3), "hel");
    EXPECT_EQ(kernel::ReadGuestString(hello, 0), "");
    EXPECT_EQ(kernel::ReadGuestString(0, 100), "");
    EXPECT_EQ(kernel::ReadGuestString(0x00300000, 100), "");
    // Text running to the end of committed memory, into a page that is not committed.
    ASSERT_TRUE(memory::Commit(0x00400000, memory::PAGE_BYTES, memory::PAGE_READWRITE));
    std::memset(guest.base() + 0x00400000, 'a', memory::PAGE_BYTES);
    // The page ends at 0x00400FFF, so two bytes are left, and the text ends there although no NUL
    // was found.
    EXPECT_EQ(kernel::ReadGuestString(0x00400FFE, 100), "aa");
    EXPECT_EQ(kernel::ReadGuestString(0x00400000, 0xFFFFFFFF).size(), memory::PAGE_BYTES);
    // The same two bytes, 0x61 and 0x61, form a single 16-bit unit, which takes three bytes in
    // UTF-8.
    EXPECT_EQ(kernel::ReadGuestWideString(0x00400FFE, 100), "\xE6\x85\xA1"); // u"\x6161"
    // Across a page boundary inside committed memory.
    const uint32_t system = memory::AllocateSystem(2 * memory::PAGE_BYTES, memory::PAGE_BYTES);
    // "sp" ends the first page, and "an" with its NUL begins the second, so a reader that stopped
    // at each page would return only half.
    std::memcpy(guest.base() + system + memory::PAGE_BYTES - 2, "span", 5);
    EXPECT_EQ(kernel::ReadGuestString(system + memory::PAGE_BYTES - 2, 100), "span");
}

TEST_F(PrintTest, DbgPrintLogsEachLineAndPopsNothing) {
    const uint32_t format_text = text("title: %s ok\nsecond %d\r\n\n");
    const uint32_t step = text("memory");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guest.call("DbgPrint", {format_text, step, 2}), 0u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("] dbg: title: memory ok\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] dbg: second 2\n"), std::string::npos) << log;
    // The format holds three newlines but gives two log lines: the carriage return is dropped and
    // the empty last line is not logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(PrintTest, SprintfFamilyWritesBuffersTheConsoleWay) {
    const uint32_t buffer = next;
    next += 64;
    const uint32_t format_text = text("%s=%d");
    const uint32_t name = text("x");
    EXPECT_EQ(guest.call("RtlSprintf", {buffer, format_text, name, 12}), 4u);
    EXPECT_EQ(kernel::ReadGuestString(buffer, 64), "x=12");

    std::memset(guest.base() + buffer, '#', 16);
    // The limit of 4 holds exactly the characters of "x=12". The call succeeds without a
    // terminator, so the fifth byte keeps the # from the fill.
    EXPECT_EQ(guest.call("RtlSnprintf", {buffer, 4, format_text, name, 12}), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(guest.base() + buffer), 5), "x=12#"); // no NUL
    EXPECT_EQ(guest.call("RtlSnprintf", {buffer, 3, format_text, name, 12}), 0xFFFFFFFFu);
    // With a limit of 3 only "x=1" fits, and the 2 is left over from the call before, which shows
    // that nothing was written past the limit.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(guest.base() + buffer), 4), "x=12");
    EXPECT_EQ(guest.call("RtlSnprintf", {buffer, 8, format_text, name, 12}), 4u);
    EXPECT_EQ(kernel::ReadGuestString(buffer, 64), "x=12");

    const uint32_t va_list = next;
    // The argument list is just the address of consecutive words: the pointer for %s, then the
    // number for %d.
    guest.write32(va_list, name);
    guest.write32(va_list + 4, 99);
    next += 16;
    EXPECT_EQ(guest.call("RtlVsprintf", {buffer, format_text, va_list}), 4u);
    EXPECT_EQ(kernel::ReadGuestString(buffer, 64), "x=99");
    EXPECT_EQ(guest.call("RtlVsnprintf", {buffer, 2, format_text, va_list}), 0xFFFFFFFFu);
    EXPECT_EQ(guest.call("RtlSprintf", {0x00300000, format_text, name, 1}), 0xFFFFFFFFu);
}

} // namespace
