/*
 * Checks the guest's number, status and time conversions by calling them by name and comparing
 * what they return and leave in guest memory with tables of expected answers. GuestStrings places
 * the inputs, GuestCall runs the function with 32-bit arguments, and results are read back from
 * the same guest addresses. In the number tests the output starts as a known word or guard bytes,
 * so a refused call that still writes is caught too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/fixtures/edition/guest_memory.h"
#include "tests/kernel/guest_strings.h"

namespace {

constexpr uint32_t SUCCESS = 0;
constexpr uint32_t OVERFLOW = 0x80000005;
constexpr uint32_t ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t INVALID_PARAMETER = 0xC000000D;

class RtlConversionTest : public ::testing::Test {
protected:
    GuestCall guest;
    GuestStrings strings;
};

TEST_F(RtlConversionTest, TextToInteger) {
    // Base 0 lets a prefix choose the base, after blanks and a sign. The sign works modulo 2^32:
    // -0x1A becomes 0x100000000 - 0x1A = 0xFFFFFFE6. Parsing stops at the first character that is
    // no digit of the base, so "12z4" gives 12, and "9" in base 8 gives 0 with success.
    const struct {
        const char* text;
        uint32_t base;
        uint32_t status;
        uint32_t value;
    } cases[] = {
        {"1234", 10, SUCCESS, 1234},
        {"  -0x1A", 0, SUCCESS, 0xFFFFFFE6},
        {"+0b101", 0, SUCCESS, 5},
        {"0o17", 0, SUCCESS, 15},
        {"017", 0, SUCCESS, 17}, // no prefix: decimal
        {"ff", 16, SUCCESS, 255},
        {"101", 2, SUCCESS, 5},
        {"12z4", 10, SUCCESS, 12},
        {"9", 8, SUCCESS, 0},
        {"", 10, SUCCESS, 0},
        {"4294967297", 10, SUCCESS, 1}, // wraps as the console's arithmetic does
        {"12", 3, INVALID_PARAMETER, 0x5555},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const uint32_t value = strings.buffer(4);
        // The preset shows whether the call wrote: the base 3 row expects 0x5555 to survive.
        guest.write32(value, 0x5555);
        EXPECT_EQ(guest.call("RtlCharToInteger", {strings.ansi(test.text), test.base, value}),
                  test.status);
        EXPECT_EQ(guest.read32(value), test.value);
        std::u16string wide(test.text, test.text + std::strlen(test.text));
        guest.write32(value, 0x5555);
        EXPECT_EQ(
            guest.call("RtlUnicodeStringToInteger", {strings.wideRecord(wide), test.base, value}),
            test.status);
        EXPECT_EQ(guest.read32(value), test.value);
    }
    EXPECT_EQ(guest.call("RtlCharToInteger", {strings.ansi("1"), 10, 0x00300000}),
              ACCESS_VIOLATION);
}

TEST_F(RtlConversionTest, IntegerToTextHonoursTheLength) {
    const struct {
        uint32_t value;
        uint32_t base;
        // Positive: the room in bytes, with a NUL added if a byte is left over. Negative: an exact
        // width padded with zeros and no NUL, so -8 turns 101 into 00000101.
        int32_t length;
        uint32_t status;
        std::string written; // with its NUL when one is written
    } cases[] = {
        {255, 16, 3, SUCCESS, std::string("FF\0", 3)},
        {255, 16, 2, SUCCESS, "FF"},
        {255, 16, 1, OVERFLOW, ""},
        {5, 2, -8, SUCCESS, "00000101"},
        {5, 2, -2, OVERFLOW, ""}, // the digits alone are longer
        {0, 0, 2, SUCCESS, std::string("0\0", 2)},
        {4294967295u, 10, 11, SUCCESS, std::string("4294967295\0", 11)},
        {8, 8, 4, SUCCESS, std::string("10\0", 3)},
        {7, 7, 4, INVALID_PARAMETER, ""},
        // Padding far past any buffer: refused without writing, never built on the host.
        {5, 10, -0x7FFFFFFF, ACCESS_VIOLATION, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.value) + " base " + std::to_string(test.base));
        const uint32_t out = strings.buffer(16);
        EXPECT_EQ(guest.call("RtlIntegerToChar",
                             {test.value, test.base, static_cast<uint32_t>(test.length), out}),
                  test.status);
        EXPECT_EQ(strings.ansiAt(out, static_cast<uint32_t>(test.written.size())), test.written);
        // With an empty expectation this is the first byte of the buffer, so a refused call may
        // write nothing at all.
        EXPECT_EQ(strings.at(out)[test.written.size()], GuestStrings::GUARD);
    }

    const uint32_t roomy = strings.record(0, 10, strings.buffer(10));
    EXPECT_EQ(guest.call("RtlIntegerToUnicodeString", {1234, 10, roomy}), SUCCESS);
    EXPECT_EQ(strings.length(roomy), 8);
    EXPECT_EQ(strings.wideAt(strings.text(roomy), 5), std::u16string(u"1234\0", 5));
    // Eight bytes hold the four digits but no terminator, so the text is cut to three digits, 6
    // bytes, and overflow is reported.
    const uint32_t tight = strings.record(0, 8, strings.buffer(8));
    EXPECT_EQ(guest.call("RtlIntegerToUnicodeString", {1234, 10, tight}), OVERFLOW);
    EXPECT_EQ(strings.length(tight), 6);
}

TEST_F(RtlConversionTest, NtStatusToDosError) {
    // Two rows are not plain pairs: 0xC0070005 yields its low 16 bits, 5, and 0xE0001234 comes
    // back whole.
    const struct {
        uint32_t status;
        uint32_t error;
    } cases[] = {
        {0x00000000, 0},          {0x00000102, 258}, {0x00000103, 997},  {0x80000005, 234},
        {0x80000006, 18},         {0xC0000005, 998}, {0xC0000008, 6},    {0xC000000D, 87},
        {0xC000000F, 2},          {0xC0000011, 38},  {0xC0000017, 8},    {0xC0000022, 5},
        {0xC0000034, 2},          {0xC0000035, 183}, {0xC000003A, 3},    {0xC0000046, 288},
        {0xC0000047, 298},        {0xC000007F, 112}, {0xC000009A, 1450}, {0xC00000F0, 87},
        {0xC0000101, 145},        {0xC0000103, 267}, {0x40000000, 183},  {0xC0070005, 5},
        {0xE0001234, 0xE0001234}, {0xC0FF1234, 317},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(guest.call("RtlNtStatusToDosError", {test.status}), test.error)
            << std::hex << test.status;
    }
}

TEST_F(RtlConversionTest, TimeFieldsBothWays) {
    const struct {
        // Counted in 100 ns steps from the start of 1601. The third row is the second plus 59 days
        // of 864000000000 steps and 452967890000 steps for 12:34:56.789.
        int64_t time;
        int16_t fields[8]; // year, month, day, hour, minute, second, ms, weekday
    } cases[] = {
        {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
        {125911584000000000, {2000, 1, 1, 0, 0, 0, 0, 6}},
        {125963012967890000, {2000, 2, 29, 12, 34, 56, 789, 2}},
        {133485408000000000, {2024, 1, 1, 0, 0, 0, 0, 1}},
    };
    const uint32_t time = strings.buffer(8);
    const uint32_t fields = strings.buffer(16);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fields[0]);
        std::memcpy(strings.at(time), &test.time, 8);
        guest.call("RtlTimeToTimeFields", {time, fields});
        EXPECT_EQ(std::memcmp(strings.at(fields), test.fields, 16), 0);
        // Cleared so that a nonzero time read back must come from the reverse conversion.
        std::memset(strings.at(time), 0, 8);
        // The result is a one-byte boolean, so the upper bits of the register are masked off.
        EXPECT_EQ(guest.call("RtlTimeFieldsToTime", {fields, time}) & 0xFF, 1u);
        int64_t back;
        std::memcpy(&back, strings.at(time), 8);
        EXPECT_EQ(back, test.time);
    }
    // Each row has one field out of range; 2001 is no leap year, and 1600 lies before the first
    // time that can be counted.
    const int16_t impossible[][8] = {
        {2001, 2, 29, 0, 0, 0, 0, 0}, {2000, 13, 1, 0, 0, 0, 0, 0},   {2000, 1, 1, 24, 0, 0, 0, 0},
        {2000, 1, 1, 0, 60, 0, 0, 0}, {2000, 1, 1, 0, 0, 0, 1000, 0}, {1600, 12, 31, 0, 0, 0, 0, 0},
        {2000, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& bad : impossible) {
        std::memcpy(strings.at(fields), bad, 16);
        EXPECT_EQ(guest.call("RtlTimeFieldsToTime", {fields, time}) & 0xFF, 0u) << bad[0];
    }
    EXPECT_EQ(guest.call("RtlTimeFieldsToTime", {0x00300000, time}) & 0xFF, 0u);
}

} // namespace
