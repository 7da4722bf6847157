/*
 * Checks the guest's counted-string functions: initialising, converting between narrow and wide,
 * comparing, copying and changing case. A string is a record of length, maximum and text address,
 * with both sizes in bytes, and the tests build such records in guest memory, call a function by
 * name and read the record and text back. Buffers come filled with guard bytes that also run past
 * their end, which is how a write beyond the maximum, or an unexpected NUL, is noticed. Addresses
 * with no memory behind them check that calls refuse or ignore them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/edition/guest_memory.h"
#include "tests/kernel/guest_strings.h"

namespace {

constexpr uint32_t SUCCESS = 0;
// A warning rather than a failure to act: the conversions below that return it still store as much
// text as fits.
constexpr uint32_t OVERFLOW = 0x80000005;
constexpr uint32_t ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t INVALID_PARAMETER_2 = 0xC00000F0;
constexpr uint32_t NOT_THERE = 0x00300000; // never committed in these tests

class RtlStringTest : public ::testing::Test {
protected:
    GuestCall guest;
    GuestStrings strings;

    // Every byte from `first` for `count` bytes is still a guard byte.
    void expectGuarded(uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            // ASSERT leaves just this helper, at the first changed byte; the calling test goes on.
            ASSERT_EQ(strings.at(first)[i], GuestStrings::GUARD) << "byte " << i;
        }
    }
};

TEST_F(RtlStringTest, InitCountsUpToTheNul) {
    // Junk in all three fields, so that each of them has to be overwritten by the call.
    const uint32_t record = strings.record(9, 9, 9);
    guest.call("RtlInitAnsiString", {record, strings.ansi("hello")});
    EXPECT_EQ(strings.length(record), 5);
    EXPECT_EQ(strings.maximum(record), 6);
    // Two units make 4 bytes, and the maximum adds 2 for the NUL.
    guest.call("RtlInitUnicodeString", {record, strings.wide(u"h\u00E9")});
    EXPECT_EQ(strings.length(record), 4);
    EXPECT_EQ(strings.maximum(record), 6);
    // A null source is a valid request for an empty string: all three fields become zero.
    guest.call("RtlInitAnsiString", {record, 0});
    EXPECT_EQ(strings.length(record), 0);
    EXPECT_EQ(strings.maximum(record), 0);
    EXPECT_EQ(strings.text(record), 0u);
    guest.call("RtlInitAnsiString", {NOT_THERE, strings.ansi("x")}); // ignored, no crash
}

// One table for both directions: what is written, what the length says, and that nothing
// beyond the maximum changes.
struct Conversion {
    const char* name;
    bool to_unicode;
    std::u16string text;
    // Bytes, not characters, so it can be odd for wide text. The allocating rows pass 0, since the
    // call sets it.
    uint16_t maximum;
    bool allocate;
    uint32_t status;
    // What the destination holds afterwards, shorter than the text on overflow. Kept wide for both
    // directions and narrowed when compared.
    std::u16string written;
    // Whether a NUL follows the written text. When false, the bytes after the text must still be
    // guards.
    bool nul;
};

TEST_F(RtlStringTest, ConversionsStopAtTheMaximumAndSayWhatTheyWrote) {
    // Text fits when its bytes are fewer than the maximum. Wide "abc" takes 6, so 7 is a success,
    // though the NUL would need 8 and is left out. At 6 the text is cut to (6 - 1) / 2 = 2 units,
    // which leaves room for a NUL. Narrow text follows the same rule: a maximum of 3 keeps (3 - 1)
    // / 1 = 2 characters.
    const std::vector<Conversion> cases = {
        {"fits with its nul", true, u"abc", 8, false, SUCCESS, u"abc", true},
        {"fits, no room for the nul", true, u"abc", 7, false, SUCCESS, u"abc", false},
        {"one unit short", true, u"abc", 6, false, OVERFLOW, u"ab", true},
        {"no buffer at all", true, u"abc", 0, false, OVERFLOW, u"", false},
        {"odd maximum of one", true, u"abc", 1, false, OVERFLOW, u"", false},
        {"empty text", true, u"", 2, false, SUCCESS, u"", true},
        {"latin-1 byte widens", true, u"\u00E9t\u00E9", 8, false, SUCCESS, u"\u00E9t\u00E9", true},
        {"allocated", true, u"abc", 0, true, SUCCESS, u"abc", true},
        {"narrow fits", false, u"abc", 4, false, SUCCESS, u"abc", true},
        {"narrow, no room for the nul", false, u"abc", 3, false, OVERFLOW, u"ab", true},
        {"narrow into nothing", false, u"abc", 0, false, OVERFLOW, u"", false},
        {"outside the code page", false, u"\u0416\u00E9", 3, false, SUCCESS, u"?\u00E9", true},
        {"narrow allocated", false, u"abcd", 0, true, SUCCESS, u"abcd", true},
    };
    for (const Conversion& test : cases) {
        SCOPED_TRACE(test.name);
        // An allocating call gets no buffer, so a text address found afterwards must have come
        // from the call.
        const uint32_t buffer = test.allocate ? 0 : strings.buffer(test.maximum);
        // The odd starting length proves that the call stores one, even when it writes no text.
        const uint32_t destination = strings.record(0x7777, test.maximum, buffer);
        uint32_t source;
        if (test.to_unicode) {
            std::string narrow;
            // Dropping the upper byte loses nothing here, as the texts of the widening rows stay
            // below U+0100.
            for (char16_t unit : test.text) {
                narrow.push_back(static_cast<char>(unit));
            }
            source = strings.ansiRecord(narrow);
        } else {
            source = strings.wideRecord(test.text);
        }
        const char* name =
            test.to_unicode ? "RtlAnsiStringToUnicodeString" : "RtlUnicodeStringToAnsiString";
        EXPECT_EQ(guest.call(name, {destination, source, test.allocate ? 1u : 0u}), test.status);
        const uint32_t unit = test.to_unicode ? 2 : 1;
        const uint32_t written_bytes = unit * static_cast<uint32_t>(test.written.size());
        EXPECT_EQ(strings.length(destination), written_bytes);
        const uint32_t text = strings.text(destination);
        if (test.allocate) {
            // Unsigned subtraction checks both ends at once: an address below the window wraps to
            // a huge value and fails.
            EXPECT_LT(text - memory::PHYSICAL_WINDOW, memory::PHYSICAL_BYTES); // the game's pool
            // An allocated buffer is sized for the text and its NUL: wide "abc" gives 6 + 2 = 8.
            EXPECT_EQ(strings.maximum(destination), written_bytes + unit);
        } else {
            EXPECT_EQ(strings.maximum(destination), test.maximum);
        }
        if (test.to_unicode) {
            EXPECT_EQ(strings.wideAt(text, static_cast<uint32_t>(test.written.size())),
                      test.written);
        } else {
            std::string narrow;
            for (char16_t c : test.written) {
                narrow.push_back(static_cast<char>(c));
            }
            EXPECT_EQ(strings.ansiAt(text, written_bytes), narrow);
        }
        if (test.nul) {
            // A wide NUL is two zero bytes, and both are checked.
            for (uint32_t i = 0; i < unit; ++i) {
                EXPECT_EQ(strings.at(text + written_bytes)[i], 0);
            }
        }
        if (!test.allocate) {
            if (!test.nul) {
                // Covers the unused tail of the buffer and 16 bytes past it. For a maximum of 7
                // with 6 bytes written, that is 1 + 16 bytes.
                expectGuarded(buffer + written_bytes, test.maximum - written_bytes + 16);
            } else {
                // In these rows the NUL ends exactly at the maximum, so there is no unused tail to
                // check.
                expectGuarded(buffer + test.maximum, 16);
            }
        } else {
            // The text address was read before this call because freeing clears it in the record.
            guest.call(test.to_unicode ? "RtlFreeUnicodeString" : "RtlFreeAnsiString",
                       {destination});
            EXPECT_EQ(memory::PoolSize(text), 0u);
            EXPECT_EQ(strings.text(destination), 0u);
        }
    }
}

TEST_F(RtlStringTest, ConversionsRefuseWhatIsNotThere) {
    // One destination serves several rows, which works because every call is expected to fail and
    // leave its length at 0.
    const uint32_t destination = strings.record(0, 16, strings.buffer(16));
    const uint32_t source = strings.ansiRecord("abc");
    const struct {
        const char* name;
        uint32_t destination;
        uint32_t source;
        uint32_t status;
    } cases[] = {
        {"RtlAnsiStringToUnicodeString", NOT_THERE, source, ACCESS_VIOLATION},
        {"RtlAnsiStringToUnicodeString", destination, NOT_THERE, ACCESS_VIOLATION},
        {"RtlAnsiStringToUnicodeString", strings.record(0, 16, NOT_THERE), source,
         ACCESS_VIOLATION},
        {"RtlAnsiStringToUnicodeString", destination, strings.record(3, 4, NOT_THERE),
         ACCESS_VIOLATION},
        {"RtlUnicodeStringToAnsiString", destination, strings.record(0xFFFE, 0xFFFE, 0xFFFFF000),
         ACCESS_VIOLATION},
        // Twice 0x8000 bytes and a NUL do not fit a 16-bit length.
        {"RtlAnsiStringToUnicodeString", destination,
         strings.record(0x8000, 0x8000, strings.buffer(0x8000)), INVALID_PARAMETER_2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The last argument is 0, so the call must use the destination's own buffer and cannot
        // replace a bad one by allocating.
        EXPECT_EQ(guest.call(test.name, {test.destination, test.source, 0}), test.status);
    }
    EXPECT_EQ(strings.length(destination), 0);
}

TEST_F(RtlStringTest, CompareAndEqualFollowCaseAndLength) {
    // Without ignoring case, 'A' (0x41) sorts before 'a' (0x61). When one text is the start of the
    // other, the longer one is greater.
    const struct {
        std::u16string first;
        std::u16string second;
        bool ignore_case;
        int sign;
    } cases[] = {
        {u"abc", u"abc", false, 0},  {u"abc", u"abd", false, -1}, {u"abc", u"ab", false, 1},
        {u"ABC", u"abc", false, -1}, {u"ABC", u"abc", true, 0},   {u"\u00E9", u"\u00C9", true, 0},
        {u"", u"", false, 0},        {u"a", u"", false, 1},
    };
    // The calls return a signed difference in an unsigned register. Its size is not part of the
    // expectation, so it is reduced to -1, 0 or 1.
    const auto sign = [](uint32_t value) {
        const int32_t result = static_cast<int32_t>(value);
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    };
    for (const auto& test : cases) {
        // The same rows serve narrow strings, which holds as long as every unit in the table fits
        // in one byte.
        std::string first(test.first.begin(), test.first.end());
        std::string second(test.second.begin(), test.second.end());
        SCOPED_TRACE(first + " / " + second);
        const uint32_t case_flag = test.ignore_case ? 1 : 0;
        const uint32_t a = strings.ansiRecord(first);
        const uint32_t b = strings.ansiRecord(second);
        const uint32_t wa = strings.wideRecord(test.first);
        const uint32_t wb = strings.wideRecord(test.second);
        EXPECT_EQ(sign(guest.call("RtlCompareString", {a, b, case_flag})), test.sign);
        EXPECT_EQ(sign(guest.call("RtlCompareUnicodeString", {wa, wb, case_flag})), test.sign);
        // Equality has to agree with the comparison: it is 1 exactly where the expected sign is 0.
        EXPECT_EQ(guest.call("RtlEqualString", {a, b, case_flag}), test.sign == 0 ? 1u : 0u);
        EXPECT_EQ(guest.call("RtlEqualUnicodeString", {wa, wb, case_flag}),
                  test.sign == 0 ? 1u : 0u);
    }
    // Bytes compare unsigned, as the console's do.
    EXPECT_GT(static_cast<int32_t>(guest.call(
                  "RtlCompareString", {strings.ansiRecord("\xE9"), strings.ansiRecord("e"), 0})),
              0);
    // A record that cannot be read counts as unequal; there is no status to return.
    EXPECT_EQ(guest.call("RtlEqualString", {NOT_THERE, strings.ansiRecord("a"), 0}), 0u);
}

TEST_F(RtlStringTest, CopiesAndUpperCaseHoldToTheDestination) {
    const uint32_t small = strings.buffer(4);
    const uint32_t destination = strings.record(0, 4, small);
    // Copying cuts six characters to the maximum of 4 and reports nothing. No byte remains for a
    // NUL, and none is written past the end.
    guest.call("RtlCopyString", {destination, strings.ansiRecord("abcdef")});
    EXPECT_EQ(strings.length(destination), 4);
    EXPECT_EQ(strings.ansiAt(small, 4), "abcd");
    expectGuarded(small + 4, 16);

    // The destination still has length 4 from the copy; its maximum is what limits the new text,
    // and the length drops to 3.
    guest.call("RtlUpperString", {destination, strings.ansiRecord("x\xE9y")});
    EXPECT_EQ(strings.length(destination), 3);
    EXPECT_EQ(strings.ansiAt(small, 3), "X\xC9Y");

    // A null source empties the destination.
    guest.call("RtlCopyString", {destination, 0});
    EXPECT_EQ(strings.length(destination), 0);

    const uint32_t wide = strings.buffer(6);
    const uint32_t wide_destination = strings.record(0, 6, wide);
    guest.call("RtlCopyUnicodeString", {wide_destination, strings.wideRecord(u"ab")});
    EXPECT_EQ(strings.length(wide_destination), 4);
    // The explicit count of 3 keeps the NUL in the expected string. It is written because 4 bytes
    // of text leave 2 of the 6 free.
    EXPECT_EQ(strings.wideAt(wide, 3), std::u16string(u"ab\0", 3));
    // Eight bytes are cut to 6, which fills the buffer and leaves no room for a NUL.
    guest.call("RtlCopyUnicodeString", {wide_destination, strings.wideRecord(u"wxyz")});
    EXPECT_EQ(strings.length(wide_destination), 6);
    EXPECT_EQ(strings.wideAt(wide, 3), u"wxy");
    expectGuarded(wide + 6, 16);

    const struct {
        uint32_t unit;
        uint32_t upper;
    } letters[] = {{'a', 'A'},    {'Z', 'Z'},     {'1', '1'},     {0xE9, 0xC9},  {0xF7, 0xF7},
                   {0xFF, 0x178}, {0x3B1, 0x391}, {0x430, 0x410}, {0x451, 0x401}};
    for (const auto& letter : letters) {
        EXPECT_EQ(guest.call("RtlUpcaseUnicodeChar", {letter.unit}) & 0xFFFF, letter.upper);
        // Characters that map to themselves are not tried backwards: 'Z' is its own upper case,
        // but its lower case is 'z'.
        if (letter.unit != letter.upper) {
            EXPECT_EQ(guest.call("RtlDowncaseUnicodeChar", {letter.upper}) & 0xFFFF, letter.unit);
        }
    }
}

TEST_F(RtlStringTest, CountingConversionsTakeTheSmallerSide) {
    // These calls take plain addresses and byte counts instead of records. The smaller side
    // decides, in whole units: 5 bytes of room hold 2 wide units, so 4 bytes are written, and 5
    // source bytes hold 2 units, so 2 narrow bytes come out. A cut is still a success here, unlike
    // in the record conversions.
    const struct {
        const char* name;
        uint32_t maximum; // bytes of the destination
        uint32_t source_bytes;
        uint32_t written;
    } cases[] = {
        {"RtlMultiByteToUnicodeN", 8, 3, 6}, {"RtlMultiByteToUnicodeN", 5, 3, 4},
        {"RtlMultiByteToUnicodeN", 0, 3, 0}, {"RtlUnicodeToMultiByteN", 8, 6, 3},
        {"RtlUnicodeToMultiByteN", 2, 6, 2}, {"RtlUnicodeToMultiByteN", 8, 5, 2},
    };
    const uint32_t narrow = strings.ansi("xyz");
    const uint32_t wide = strings.wide(u"xyz");
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " + std::to_string(test.maximum));
        const bool to_unicode = std::string(test.name) == "RtlMultiByteToUnicodeN";
        const uint32_t destination = strings.buffer(test.maximum);
        // A guest word that receives the number of bytes written.
        const uint32_t count = strings.buffer(4);
        EXPECT_EQ(guest.call(test.name, {destination, test.maximum, count,
                                         to_unicode ? narrow : wide, test.source_bytes}),
                  SUCCESS);
        EXPECT_EQ(guest.read32(count), test.written);
        // Starts right after the text, so it also proves that no NUL is added.
        expectGuarded(destination + test.written, 16);
        if (to_unicode) {
            EXPECT_EQ(strings.wideAt(destination, test.written / 2),
                      std::u16string(u"xyz").substr(0, test.written / 2));
        } else {
            EXPECT_EQ(strings.ansiAt(destination, test.written),
                      std::string("xyz").substr(0, test.written));
        }
    }
    EXPECT_EQ(guest.call("RtlMultiByteToUnicodeN", {NOT_THERE, 8, 0, narrow, 3}), ACCESS_VIOLATION);
    // Six bytes from 0xFFFFFFFE would wrap past the top of the address space, so the source is
    // refused.
    EXPECT_EQ(guest.call("RtlUnicodeToMultiByteN", {strings.buffer(8), 8, 0, 0xFFFFFFFE, 6}),
              ACCESS_VIOLATION);
}

} // namespace
