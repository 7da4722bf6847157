// The kernel's counted-string exports: setting up, copying, comparing, case mapping, converting
// between ANSI and UTF-16 and freeing. Records and buffers are checked against committed memory;
// the functions without a status do nothing with a record that is not there.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/kernel/counted_string.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr int FIRST_FEW = 5;
constexpr uint32_t LONGEST_ANSI = 0xFFFE;    // a length that leaves room for the NUL
constexpr uint32_t LONGEST_UNICODE = 0xFFFC; // the same in bytes of UTF-16

std::atomic<int> bad_records{0};

void reportBad(const char* what, uint32_t address) {
    if (bad_records.fetch_add(1) < FIRST_FEW) {
        logMessage(3, "kernel: %s with a string at %08X, memory that is not there; ignored", what,
                   address);
    }
}

// The units of a NUL-terminated guest string before its NUL, at most `limit`, stopping where
// committed memory ends.
template <typename Unit>
uint32_t terminatedLength(uint32_t address, uint32_t limit) {
    const uint8_t* base = memory::GuestBase();
    uint32_t units = 0;
    while (units < limit) {
        const uint64_t at = uint64_t{address} + sizeof(Unit) * units;
        if (at > 0xFFFFFFFF || !memory::IsCommitted(static_cast<uint32_t>(at), sizeof(Unit))) {
            break;
        }
        Unit unit;
        std::memcpy(&unit, base + at, sizeof unit);
        if (unit == 0) {
            break;
        }
        ++units;
    }
    return units;
}

template <typename Unit>
void initString(X86Context& c, uint8_t* m, const char* what, uint32_t longest) {
    CountedString string;
    if (!ReadCountedString(Arg(c, m, 0), string)) {
        reportBad(what, Arg(c, m, 0));
        return;
    }
    string.buffer = Arg(c, m, 1);
    string.length = 0;
    string.maximum = 0;
    if (string.buffer != 0) {
        const uint32_t units = terminatedLength<Unit>(string.buffer, longest / sizeof(Unit));
        string.length = static_cast<uint16_t>(sizeof(Unit) * units);
        string.maximum = static_cast<uint16_t>(string.length + sizeof(Unit));
    }
    WriteCountedString(string);
}

void rtlInitAnsiString(X86Context& c, uint8_t* m) {
    initString<char>(c, m, "RtlInitAnsiString", LONGEST_ANSI);
}

void rtlInitUnicodeString(X86Context& c, uint8_t* m) {
    initString<char16_t>(c, m, "RtlInitUnicodeString", LONGEST_UNICODE);
}

// A readable source string, or false (reported).
bool readSource(const char* what, uint32_t address, CountedString& string) {
    if (!ReadCountedString(address, string) || !CountedTextReadable(string)) {
        reportBad(what, address);
        return false;
    }
    return true;
}

void rtlAnsiStringToUnicodeString(X86Context& c, uint8_t* m) {
    CountedString source;
    if (!ReadCountedString(Arg(c, m, 1), source) || !CountedTextReadable(source)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::u16string text;
    for (char unit : CountedAnsiText(source)) {
        text.push_back(WidenChar(unit));
    }
    c.eax = StoreUnicode(Arg(c, m, 0), text, (Arg(c, m, 2) & 0xFF) != 0);
}

void rtlUnicodeStringToAnsiString(X86Context& c, uint8_t* m) {
    CountedString source;
    if (!ReadCountedString(Arg(c, m, 1), source) || !CountedTextReadable(source)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    std::string text;
    for (char16_t unit : CountedUnicodeText(source)) {
        text.push_back(NarrowChar(unit));
    }
    c.eax = StoreAnsi(Arg(c, m, 0), text, (Arg(c, m, 2) & 0xFF) != 0);
}

char16_t upcaseAnsi(char16_t unit) {
    const char16_t upper = UpcaseChar(unit);
    return upper < 0x100 ? upper : unit;
}

// Both strings read; false (reported) when either is not there.
template <typename Text>
bool readPair(X86Context& c, uint8_t* m, const char* what, Text (*text)(const CountedString&),
              Text& first, Text& second) {
    CountedString one;
    CountedString two;
    if (!readSource(what, Arg(c, m, 0), one) || !readSource(what, Arg(c, m, 1), two)) {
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
        if constexpr (sizeof first[0] == 1) {
            a = static_cast<uint8_t>(first[i]);
            b = static_cast<uint8_t>(second[i]);
        }
        if (ignore_case) {
            a = sizeof first[0] == 1 ? upcaseAnsi(a) : UpcaseChar(a);
            b = sizeof first[0] == 1 ? upcaseAnsi(b) : UpcaseChar(b);
        }
        if (a != b) {
            return int32_t{a} - int32_t{b};
        }
    }
    return static_cast<int32_t>(first.size()) - static_cast<int32_t>(second.size());
}

void rtlCompareString(X86Context& c, uint8_t* m) {
    std::string first;
    std::string second;
    c.eax = 0;
    if (readPair(c, m, "RtlCompareString", CountedAnsiText, first, second)) {
        c.eax = static_cast<uint32_t>(compareTexts(first, second, (Arg(c, m, 2) & 0xFF) != 0));
    }
}

void rtlCompareUnicodeString(X86Context& c, uint8_t* m) {
    std::u16string first;
    std::u16string second;
    c.eax = 0;
    if (readPair(c, m, "RtlCompareUnicodeString", CountedUnicodeText, first, second)) {
        c.eax = static_cast<uint32_t>(compareTexts(first, second, (Arg(c, m, 2) & 0xFF) != 0));
    }
}

void rtlEqualString(X86Context& c, uint8_t* m) {
    std::string first;
    std::string second;
    c.eax = 0;
    if (readPair(c, m, "RtlEqualString", CountedAnsiText, first, second)) {
        c.eax = first.size() == second.size() &&
                compareTexts(first, second, (Arg(c, m, 2) & 0xFF) != 0) == 0;
    }
}

void rtlEqualUnicodeString(X86Context& c, uint8_t* m) {
    std::u16string first;
    std::u16string second;
    c.eax = 0;
    if (readPair(c, m, "RtlEqualUnicodeString", CountedUnicodeText, first, second)) {
        c.eax = first.size() == second.size() &&
                compareTexts(first, second, (Arg(c, m, 2) & 0xFF) != 0) == 0;
    }
}

// Copies (and maps) a source's text into the destination's buffer, as much as its maximum
// holds; a null source empties the destination. UTF-16 copies end with a NUL when there is room.
template <typename Unit, typename Map>
void copyString(X86Context& c, uint8_t* m, const char* what, Map map) {
    CountedString destination;
    if (!ReadCountedString(Arg(c, m, 0), destination) || !CountedBufferWritable(destination)) {
        reportBad(what, Arg(c, m, 0));
        return;
    }
    CountedString source;
    uint32_t bytes = 0;
    if (Arg(c, m, 1) != 0) {
        if (!readSource(what, Arg(c, m, 1), source)) {
            return;
        }
        bytes =
            std::min<uint32_t>(source.length, destination.maximum) & ~uint32_t{sizeof(Unit) - 1};
    }
    uint8_t* to = m + destination.buffer;
    const uint8_t* from = m + source.buffer;
    for (uint32_t at = 0; at < bytes; at += sizeof(Unit)) {
        Unit unit;
        std::memcpy(&unit, from + at, sizeof unit);
        unit = map(unit);
        std::memmove(to + at, &unit, sizeof unit);
    }
    if (sizeof(Unit) == 2 && bytes + 2 <= destination.maximum) {
        std::memset(to + bytes, 0, 2);
    }
    destination.length = static_cast<uint16_t>(bytes);
    WriteCountedString(destination);
}

void rtlCopyString(X86Context& c, uint8_t* m) {
    copyString<char>(c, m, "RtlCopyString", [](char unit) { return unit; });
}

void rtlCopyUnicodeString(X86Context& c, uint8_t* m) {
    copyString<char16_t>(c, m, "RtlCopyUnicodeString", [](char16_t unit) { return unit; });
}

void rtlUpperString(X86Context& c, uint8_t* m) {
    copyString<char>(c, m, "RtlUpperString", [](char unit) {
        return static_cast<char>(upcaseAnsi(static_cast<uint8_t>(unit)));
    });
}

void rtlUpcaseUnicodeChar(X86Context& c, uint8_t* m) {
    c.eax = UpcaseChar(static_cast<char16_t>(Arg(c, m, 0)));
}

void rtlDowncaseUnicodeChar(X86Context& c, uint8_t* m) {
    c.eax = DowncaseChar(static_cast<char16_t>(Arg(c, m, 0)));
}

void rtlUpperChar(X86Context& c, uint8_t* m) {
    c.eax = upcaseAnsi(static_cast<uint8_t>(Arg(c, m, 0)));
}

void rtlLowerChar(X86Context& c, uint8_t* m) {
    const char16_t lower = DowncaseChar(static_cast<uint8_t>(Arg(c, m, 0)));
    c.eax = lower < 0x100 ? lower : Arg(c, m, 0) & 0xFF;
}

// The two counting conversions between byte strings and UTF-16 of the console's code page:
// as many characters as both the source and the destination hold, and the count written.
void rtlMultiByteToUnicodeN(X86Context& c, uint8_t* m) {
    const uint32_t destination = Arg(c, m, 0);
    const uint32_t units = std::min(Arg(c, m, 1) / 2, Arg(c, m, 4));
    const uint32_t written_pointer = Arg(c, m, 2);
    const uint32_t source = Arg(c, m, 3);
    if (!memory::IsCommitted(destination, uint64_t{2} * units) ||
        !memory::IsCommitted(source, units) ||
        (written_pointer != 0 && !memory::IsCommitted(written_pointer, 4))) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    for (uint32_t i = 0; i < units; ++i) {
        const char16_t unit = WidenChar(static_cast<char>(m[source + i]));
        std::memcpy(m + destination + 2 * i, &unit, 2);
    }
    WriteOptional32(written_pointer, 2 * units);
    c.eax = STATUS_SUCCESS;
}

void unicodeToMultiByte(X86Context& c, uint8_t* m, bool upcase) {
    const uint32_t destination = Arg(c, m, 0);
    const uint32_t units = std::min(Arg(c, m, 1), Arg(c, m, 4) / 2);
    const uint32_t written_pointer = Arg(c, m, 2);
    const uint32_t source = Arg(c, m, 3);
    if (!memory::IsCommitted(destination, units) ||
        !memory::IsCommitted(source, uint64_t{2} * units) ||
        (written_pointer != 0 && !memory::IsCommitted(written_pointer, 4))) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    for (uint32_t i = 0; i < units; ++i) {
        char16_t unit;
        std::memcpy(&unit, m + source + 2 * i, 2);
        m[destination + i] = static_cast<uint8_t>(NarrowChar(upcase ? UpcaseChar(unit) : unit));
    }
    WriteOptional32(written_pointer, units);
    c.eax = STATUS_SUCCESS;
}

void rtlUnicodeToMultiByteN(X86Context& c, uint8_t* m) {
    unicodeToMultiByte(c, m, false);
}

void rtlUpcaseUnicodeToMultiByteN(X86Context& c, uint8_t* m) {
    unicodeToMultiByte(c, m, true);
}

// Sizes in bytes of a conversion's result (one byte a character either way round).
void rtlMultiByteToUnicodeSize(X86Context& c, uint8_t* m) {
    c.eax = memory::IsCommitted(Arg(c, m, 0), 4) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
    if (c.eax == STATUS_SUCCESS) {
        WriteGuest32(Arg(c, m, 0), static_cast<uint32_t>(uint64_t{Arg(c, m, 2)} * 2));
    }
}

void rtlUnicodeToMultiByteSize(X86Context& c, uint8_t* m) {
    c.eax = memory::IsCommitted(Arg(c, m, 0), 4) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
    if (c.eax == STATUS_SUCCESS) {
        WriteGuest32(Arg(c, m, 0), Arg(c, m, 2) / 2);
    }
}

// Frees the pool buffer of a string a conversion allocated and empties the record.
void freeString(X86Context& c, uint8_t* m, const char* what) {
    CountedString string;
    if (!ReadCountedString(Arg(c, m, 0), string)) {
        reportBad(what, Arg(c, m, 0));
        return;
    }
    if (string.buffer != 0) {
        memory::FreePool(string.buffer);
        WriteCountedString(CountedString{.record = string.record});
    }
}

void rtlFreeAnsiString(X86Context& c, uint8_t* m) {
    freeString(c, m, "RtlFreeAnsiString");
}

void rtlFreeUnicodeString(X86Context& c, uint8_t* m) {
    freeString(c, m, "RtlFreeUnicodeString");
}

} // namespace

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
