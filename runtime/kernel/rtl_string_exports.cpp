// The kernel's counted-string exports: setting up, copying, comparing, case mapping, converting
// between ANSI and UTF-16 and freeing. Records and buffers are checked against committed memory;
// the functions without a status do nothing with a record that is not there.

#include <algorithm>
#include <cstring>

#include "runtime/kernel/counted_string.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr uint32_t LONGEST_ANSI = 0xFFFE;    // a length that leaves room for the NUL
// At most 0x7FFE units, so length plus the 2-byte NUL is 0xFFFE at most and still fits the
// record's 16-bit maximum.
constexpr uint32_t LONGEST_UNICODE = 0xFFFC; // the same in bytes of UTF-16

// For the functions that have no status to return; the conversions answer STATUS_ACCESS_VIOLATION
// instead.
void reportBad(const char* what, uint32_t address) {
    LOG_FIRST_FEW(5, 3, "kernel: %s with a string at %08X, memory that is not there; ignored", what,
                  address);
}

// The units of a NUL-terminated guest string before its NUL, at most `limit`, stopping where
// committed memory ends.
template <typename Unit>
uint32_t terminatedLength(uint32_t address, uint32_t limit) {
    uint32_t units = 0;
    while (units < limit) {
        // Summed in 64 bits so that a string running up to the top of the address space stops
        // there instead of wrapping round to address 0.
        const uint64_t at = uint64_t{address} + sizeof(Unit) * units;
        Unit unit;
        if (at > 0xFFFFFFFF || !guest::Read(static_cast<uint32_t>(at), unit) || unit == 0) {
            break;
        }
        ++units;
    }
    return units;
}

// Points the record at the caller's own text without copying it, so that text must outlive the
// record. For UTF-16 "abc" the length is 6 and the maximum 8, the NUL being counted only in the
// maximum.
template <typename Unit>
void initString(X86Context& c, const char* what, uint32_t longest) {
    CountedString string;
    // Every field is replaced below, but the read proves that the record is there and supplies the
    // record address used to write it back.
    if (!ReadCountedRecord(guest::Arg(c, 0), string)) {
        reportBad(what, guest::Arg(c, 0));
        return;
    }
    string.buffer = guest::Arg(c, 1);
    string.length = 0;
    string.maximum = 0;
    // A null source is valid and gives an empty string with a maximum of 0.
    if (string.buffer != 0) {
        const uint32_t units = terminatedLength<Unit>(string.buffer, longest / sizeof(Unit));
        string.length = static_cast<uint16_t>(sizeof(Unit) * units);
        string.maximum = static_cast<uint16_t>(string.length + sizeof(Unit));
    }
    WriteCountedString(string);
}

void rtlInitAnsiString(X86Context& c, uint8_t*) {
    initString<char>(c, "RtlInitAnsiString", LONGEST_ANSI);
}

void rtlInitUnicodeString(X86Context& c, uint8_t*) {
    initString<char16_t>(c, "RtlInitUnicodeString", LONGEST_UNICODE);
}

// A readable source string, or false (reported).
bool readSource(const char* what, uint32_t address, CountedString& string) {
    // The record is tested first, as its length and buffer say which text to check.
    if (!ReadCountedRecord(address, string) || !CountedTextReadable(string)) {
        reportBad(what, address);
        return false;
    }
    return true;
}

// The source is argument 1 and the destination argument 0. The text is widened into a host string
// before the destination is touched, so the two may share memory.
void rtlAnsiStringToUnicodeString(X86Context& c, uint8_t*) {
    CountedString source;
    if (!ReadCountedRecord(guest::Arg(c, 1), source) || !CountedTextReadable(source)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::u16string text;
    for (char unit : CountedAnsiText(source)) {
        text.push_back(WidenChar(unit));
    }
    // The flag is a one-byte BOOLEAN in a 32-bit stack slot, so only its low byte counts.
    // StoreUnicode's status becomes the call's result.
    c.eax = StoreUnicode(guest::Arg(c, 0), text, (guest::Arg(c, 2) & 0xFF) != 0);
}

// Mirrors rtlAnsiStringToUnicodeString, narrowing one UTF-16 unit to one byte at a time.
void rtlUnicodeStringToAnsiString(X86Context& c, uint8_t*) {
    CountedString source;
    if (!ReadCountedRecord(guest::Arg(c, 1), source) || !CountedTextReadable(source)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::string text;
    for (char16_t unit : CountedUnicodeText(source)) {
        text.push_back(NarrowChar(unit));
    }
    c.eax = StoreAnsi(guest::Arg(c, 0), text, (guest::Arg(c, 2) & 0xFF) != 0);
}

// Keeps the result within one byte. A character whose capital lies above 0xFF, such as 0xFF with
// its capital at 0x178, stays as it is, since the capital could not be stored back in a byte
// string.
char16_t upcaseAnsi(char16_t unit) {
    const char16_t upper = UpcaseChar(unit);
    return upper < 0x100 ? upper : unit;
}

// Both strings read; false (reported) when either is not there.
template <typename Text>
bool readPair(X86Context& c, const char* what, Text (*text)(const CountedString&), Text& first,
              Text& second) {
    CountedString one;
    CountedString two;
    if (!readSource(what, guest::Arg(c, 0), one) || !readSource(what, guest::Arg(c, 1), two)) {
        return false;
    }
    first = text(one);
    second = text(two);
    return true;
}

// Negative, zero or positive as the first string sorts before, with or after the second.
template <typename Text>
int32_t compareTexts(const Text& first, const Text& second, bool ignore_case) {
    const size_t common = std::min(first.size(), second.size());
    for (size_t i = 0; i < common; ++i) {
        char16_t a = static_cast<char16_t>(first[i]);
        char16_t b = static_cast<char16_t>(second[i]);
        // Bytes must be widened as unsigned. Where char is signed, 0xE9 would otherwise become
        // 0xFFE9, which sorts wrongly and has no proper capital.
        if constexpr (sizeof first[0] == 1) {
            a = static_cast<uint8_t>(first[i]);
            b = static_cast<uint8_t>(second[i]);
        }
        if (ignore_case) {
            a = sizeof first[0] == 1 ? upcaseAnsi(a) : UpcaseChar(a);
            b = sizeof first[0] == 1 ? upcaseAnsi(b) : UpcaseChar(b);
        }
        if (a != b) {
            // The first difference decides, by numeric value and not by locale: "B" against "a"
            // with case ignored is 0x42 - 0x41 = 1.
            return int32_t{a} - int32_t{b};
        }
    }
    // With equal common parts the shorter string sorts first: "ab" against "abcd" gives 2 - 4 =
    // -2.
    return static_cast<int32_t>(first.size()) - static_cast<int32_t>(second.size());
}

void rtlCompareString(X86Context& c, uint8_t*) {
    std::string first;
    std::string second;
    // Also the answer when a string is not there. Here 0 reads as equal, while in the two Equal
    // functions it reads as not equal.
    c.eax = 0;
    if (readPair(c, "RtlCompareString", CountedAnsiText, first, second)) {
        // A negative difference reaches the guest in two's complement, so -2 is 0xFFFFFFFE in eax.
        c.eax = static_cast<uint32_t>(compareTexts(first, second, (guest::Arg(c, 2) & 0xFF) != 0));
    }
}

void rtlCompareUnicodeString(X86Context& c, uint8_t*) {
    std::u16string first;
    std::u16string second;
    c.eax = 0;
    if (readPair(c, "RtlCompareUnicodeString", CountedUnicodeText, first, second)) {
        c.eax = static_cast<uint32_t>(compareTexts(first, second, (guest::Arg(c, 2) & 0xFF) != 0));
    }
}

void rtlEqualString(X86Context& c, uint8_t*) {
    std::string first;
    std::string second;
    c.eax = 0;
    if (readPair(c, "RtlEqualString", CountedAnsiText, first, second)) {
        // Strings of different lengths cannot be equal even after case mapping, which works unit
        // for unit, so the size test saves the scan.
        c.eax = first.size() == second.size() &&
                compareTexts(first, second, (guest::Arg(c, 2) & 0xFF) != 0) == 0;
    }
}

void rtlEqualUnicodeString(X86Context& c, uint8_t*) {
    std::u16string first;
    std::u16string second;
    c.eax = 0;
    if (readPair(c, "RtlEqualUnicodeString", CountedUnicodeText, first, second)) {
        c.eax = first.size() == second.size() &&
                compareTexts(first, second, (guest::Arg(c, 2) & 0xFF) != 0) == 0;
    }
}

// Copies (and maps) a source's text into the destination's buffer, as much as its maximum
// holds; a null source empties the destination. UTF-16 copies end with a NUL when there is room.
template <typename Unit, typename Map>
void copyString(X86Context& c, const char* what, Map map) {
    CountedString destination;
    // The destination's record and its whole buffer are checked before the source is looked at;
    // nothing is written unless both pass.
    if (!ReadCountedRecord(guest::Arg(c, 0), destination) || !CountedBufferWritable(destination)) {
        reportBad(what, guest::Arg(c, 0));
        return;
    }
    CountedString source;
    uint32_t bytes = 0;
    // With a null source bytes stays 0, and the code below then stores a length of 0.
    if (guest::Arg(c, 1) != 0) {
        if (!readSource(what, guest::Arg(c, 1), source)) {
            return;
        }
        // Rounded down to whole units: 10 bytes of UTF-16 into a maximum of 7 copies 6. For byte
        // strings the mask changes nothing.
        bytes =
            std::min<uint32_t>(source.length, destination.maximum) & ~uint32_t{sizeof(Unit) - 1};
    }
    // Going through a host copy lets source and destination overlap and gives the map a place to
    // work.
    std::basic_string<Unit> text(bytes / sizeof(Unit), Unit{});
    guest::ReadBytes(source.buffer, text.data(), bytes);
    for (Unit& unit : text) {
        unit = map(unit);
    }
    guest::WriteBytes(destination.buffer, text.data(), bytes);
    // The NUL is extra and not counted in the length: 6 bytes with a maximum of 8 get one at
    // offset 6, while with a maximum of 7 it is left out.
    if (sizeof(Unit) == 2 && bytes + 2 <= destination.maximum) {
        guest::FillBytes(destination.buffer + bytes, 0, 2);
    }
    // Only the length changes; the buffer and the maximum stay the caller's.
    destination.length = static_cast<uint16_t>(bytes);
    WriteCountedString(destination);
}

void rtlCopyString(X86Context& c, uint8_t*) {
    copyString<char>(c, "RtlCopyString", [](char unit) { return unit; });
}

void rtlCopyUnicodeString(X86Context& c, uint8_t*) {
    copyString<char16_t>(c, "RtlCopyUnicodeString", [](char16_t unit) { return unit; });
}

void rtlUpperString(X86Context& c, uint8_t*) {
    copyString<char>(c, "RtlUpperString", [](char unit) {
        // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended before the case
        // lookup.
        return static_cast<char>(upcaseAnsi(static_cast<uint8_t>(unit)));
    });
}

void rtlUpcaseUnicodeChar(X86Context& c, uint8_t*) {
    // Only the low 16 bits of the argument are the character, and the upper half of eax comes back
    // as 0.
    c.eax = UpcaseChar(static_cast<char16_t>(guest::Arg(c, 0)));
}

void rtlDowncaseUnicodeChar(X86Context& c, uint8_t*) {
    c.eax = DowncaseChar(static_cast<char16_t>(guest::Arg(c, 0)));
}

void rtlUpperChar(X86Context& c, uint8_t*) {
    c.eax = upcaseAnsi(static_cast<uint8_t>(guest::Arg(c, 0)));
}

void rtlLowerChar(X86Context& c, uint8_t*) {
    const char16_t lower = DowncaseChar(static_cast<uint8_t>(guest::Arg(c, 0)));
    // The same one-byte rule as upcaseAnsi: a lower-case form above 0xFF is dropped and the
    // original byte returned.
    c.eax = lower < 0x100 ? lower : guest::Arg(c, 0) & 0xFF;
}

// The two counting conversions between byte strings and UTF-16 of the console's code page:
// as many characters as both the source and the destination hold, and the count written.
void rtlMultiByteToUnicodeN(X86Context& c, uint8_t*) {
    const uint32_t destination = guest::Arg(c, 0);
    // Argument 1 is the destination's size in bytes and argument 4 the source's. A destination of
    // 7 bytes and a source of 5 give min(3, 5) = 3 characters.
    const uint32_t units = std::min(guest::Arg(c, 1) / 2, guest::Arg(c, 4));
    const uint32_t written_pointer = guest::Arg(c, 2);
    const uint32_t source = guest::Arg(c, 3);
    std::string narrow(units, '\0');
    // All three ranges are checked before the first write, so a failing call changes no guest
    // memory. The count pointer is optional and may be null.
    if (guest::WritableBytes(destination, uint64_t{2} * units) == nullptr ||
        !guest::ReadBytes(source, narrow.data(), units) ||
        (written_pointer != 0 && guest::WritableBytes(written_pointer, 4) == nullptr)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::u16string wide;
    for (char unit : narrow) {
        wide.push_back(WidenChar(unit));
    }
    guest::WriteBytes(destination, wide.data(), 2 * wide.size());
    // The count is in bytes, so 3 characters report 6.
    WriteOptional32(written_pointer, 2 * units);
    c.eax = STATUS_SUCCESS;
}

// Shared by the plain and the upper-casing export. The sizes are the other way round from
// rtlMultiByteToUnicodeN: a destination of 10 bytes and a source of 9 give min(10, 4) = 4
// characters, and the odd byte is ignored.
void unicodeToMultiByte(X86Context& c, bool upcase) {
    const uint32_t destination = guest::Arg(c, 0);
    const uint32_t units = std::min(guest::Arg(c, 1), guest::Arg(c, 4) / 2);
    const uint32_t written_pointer = guest::Arg(c, 2);
    const uint32_t source = guest::Arg(c, 3);
    std::u16string wide(units, u'\0');
    if (guest::WritableBytes(destination, units) == nullptr ||
        !guest::ReadBytes(source, wide.data(), uint64_t{2} * units) ||
        (written_pointer != 0 && guest::WritableBytes(written_pointer, 4) == nullptr)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::string narrow;
    for (char16_t unit : wide) {
        // Case is mapped while the character is still UTF-16; narrowing first would lose the
        // capitals of characters the code page lacks.
        narrow.push_back(NarrowChar(upcase ? UpcaseChar(unit) : unit));
    }
    guest::WriteBytes(destination, narrow.data(), narrow.size());
    WriteOptional32(written_pointer, units);
    c.eax = STATUS_SUCCESS;
}

void rtlUnicodeToMultiByteN(X86Context& c, uint8_t*) {
    unicodeToMultiByte(c, false);
}

void rtlUpcaseUnicodeToMultiByteN(X86Context& c, uint8_t*) {
    unicodeToMultiByte(c, true);
}

// Sizes in bytes of a conversion's result (one byte a character either way round).
void rtlMultiByteToUnicodeSize(X86Context& c, uint8_t*) {
    // Only the byte count in argument 2 matters; the source pointer in argument 1 is never read. 5
    // bytes give 10.
    c.eax = guest::Write32(guest::Arg(c, 0), static_cast<uint32_t>(uint64_t{guest::Arg(c, 2)} * 2))
                ? STATUS_SUCCESS
                : STATUS_ACCESS_VIOLATION;
}

void rtlUnicodeToMultiByteSize(X86Context& c, uint8_t*) {
    // An odd byte at the end is not a character, so 7 bytes give 3.
    c.eax = guest::Write32(guest::Arg(c, 0), guest::Arg(c, 2) / 2) ? STATUS_SUCCESS
                                                                   : STATUS_ACCESS_VIOLATION;
}

// Frees the pool buffer of a string a conversion allocated and empties the record.
void freeString(X86Context& c, const char* what) {
    CountedString string;
    if (!ReadCountedRecord(guest::Arg(c, 0), string)) {
        reportBad(what, guest::Arg(c, 0));
        return;
    }
    // A string without a buffer is left alone, so freeing an empty record is harmless.
    if (string.buffer != 0) {
        // The buffer must have come from the pool. A string set up by the Init functions points at
        // the caller's own text and must not be passed here.
        memory::FreePool(string.buffer);
        // Only the record address is carried over, so the record is written back empty and a
        // second free finds no buffer.
        WriteCountedString(CountedString{.record = string.record});
    }
}

void rtlFreeAnsiString(X86Context& c, uint8_t*) {
    freeString(c, "RtlFreeAnsiString");
}

void rtlFreeUnicodeString(X86Context& c, uint8_t*) {
    freeString(c, "RtlFreeUnicodeString");
}

} // namespace

// With stdcall the callee removes its arguments from the stack, so each count must cover every
// argument the guest pushes, including those a handler ignores, such as the source pointer of the
// two Size functions.
void RegisterRtlStringExports() {
    RegisterFunction("RtlInitAnsiString", rtlInitAnsiString, CC::Stdcall, 2);
    RegisterFunction("RtlInitUnicodeString", rtlInitUnicodeString, CC::Stdcall, 2);
    RegisterFunction("RtlAnsiStringToUnicodeString", rtlAnsiStringToUnicodeString, CC::Stdcall, 3);
    RegisterFunction("RtlUnicodeStringToAnsiString", rtlUnicodeStringToAnsiString, CC::Stdcall, 3);
    RegisterFunction("RtlCompareString", rtlCompareString, CC::Stdcall, 3);
    RegisterFunction("RtlCompareUnicodeString", rtlCompareUnicodeString, CC::Stdcall, 3);
    RegisterFunction("RtlEqualString", rtlEqualString, CC::Stdcall, 3);
    RegisterFunction("RtlEqualUnicodeString", rtlEqualUnicodeString, CC::Stdcall, 3);
    RegisterFunction("RtlCopyString", rtlCopyString, CC::Stdcall, 2);
    RegisterFunction("RtlCopyUnicodeString", rtlCopyUnicodeString, CC::Stdcall, 2);
    RegisterFunction("RtlUpperString", rtlUpperString, CC::Stdcall, 2);
    RegisterFunction("RtlUpcaseUnicodeChar", rtlUpcaseUnicodeChar, CC::Stdcall, 1);
    RegisterFunction("RtlDowncaseUnicodeChar", rtlDowncaseUnicodeChar, CC::Stdcall, 1);
    RegisterFunction("RtlUpperChar", rtlUpperChar, CC::Stdcall, 1);
    RegisterFunction("RtlLowerChar", rtlLowerChar, CC::Stdcall, 1);
    RegisterFunction("RtlMultiByteToUnicodeN", rtlMultiByteToUnicodeN, CC::Stdcall, 5);
    RegisterFunction("RtlUnicodeToMultiByteN", rtlUnicodeToMultiByteN, CC::Stdcall, 5);
    RegisterFunction("RtlUpcaseUnicodeToMultiByteN", rtlUpcaseUnicodeToMultiByteN, CC::Stdcall, 5);
    RegisterFunction("RtlMultiByteToUnicodeSize", rtlMultiByteToUnicodeSize, CC::Stdcall, 3);
    RegisterFunction("RtlUnicodeToMultiByteSize", rtlUnicodeToMultiByteSize, CC::Stdcall, 3);
    RegisterFunction("RtlFreeAnsiString", rtlFreeAnsiString, CC::Stdcall, 1);
    RegisterFunction("RtlFreeUnicodeString", rtlFreeUnicodeString, CC::Stdcall, 1);
}

} // namespace kernel
