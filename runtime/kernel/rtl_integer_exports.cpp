// The kernel's conversions between integers and text, in bases 2, 8, 10 and 16.

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/kernel/counted_string.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

constexpr uint32_t LONGEST_NUMBER_TEXT = 4096;

bool validBase(uint32_t base) {
    return base == 0 || base == 2 || base == 8 || base == 10 || base == 16;
}

// Leading blanks, a sign, with base 0 a "0x", "0o" or "0b" prefix (else base 10), then digits
// up to the first that is not one; a text without digits is 0.
template <typename Text>
uint32_t parseInteger(const Text& text, uint32_t base) {
    size_t at = 0;
    while (at < text.size() && static_cast<uint32_t>(text[at]) <= ' ') {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    if (base == 0) {
        base = 10;
        if (at + 1 < text.size() && text[at] == '0') {
            const auto prefix = text[at + 1];
            base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
            if (base != 10) {
                at += 2;
            }
        }
    }
    uint32_t value = 0;
    for (; at < text.size(); ++at) {
        const uint32_t unit = static_cast<uint32_t>(text[at]);
        uint32_t digit;
        if (unit >= '0' && unit <= '9') {
            digit = unit - '0';
        } else if (unit >= 'A' && unit <= 'F') {
            digit = unit - 'A' + 10;
        } else if (unit >= 'a' && unit <= 'f') {
            digit = unit - 'a' + 10;
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    return negative ? 0u - value : value;
}

void rtlCharToInteger(X86Context& c, uint8_t*) {
    const uint32_t base = guest::Arg(c, 1);
    const uint32_t value_pointer = guest::Arg(c, 2);
    if (!validBase(base)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (guest::ReadableBytes(guest::Arg(c, 0), 1) == nullptr ||
        guest::WritableBytes(value_pointer, 4) == nullptr) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    const std::string text = ReadGuestString(guest::Arg(c, 0), LONGEST_NUMBER_TEXT);
    guest::Write32(value_pointer, parseInteger(text, base));
    c.eax = STATUS_SUCCESS;
}

void rtlUnicodeStringToInteger(X86Context& c, uint8_t*) {
    const uint32_t base = guest::Arg(c, 1);
    const uint32_t value_pointer = guest::Arg(c, 2);
    if (!validBase(base)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    CountedString string;
    if (!ReadCountedRecord(guest::Arg(c, 0), string) || !CountedTextReadable(string) ||
        guest::WritableBytes(value_pointer, 4) == nullptr) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    guest::Write32(value_pointer, parseInteger(CountedUnicodeText(string), base));
    c.eax = STATUS_SUCCESS;
}

// The digits of `value` in `base` (0 is 10), upper-case.
std::string digitsOf(uint32_t value, uint32_t base) {
    if (base == 0) {
        base = 10;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// A negative length asks for the digits padded with zeros to that many; the NUL follows only when
// there is room for it, and text longer than the length is not written at all.
void rtlIntegerToChar(X86Context& c, uint8_t*) {
    const uint32_t base = guest::Arg(c, 1);
    int64_t length = static_cast<int32_t>(guest::Arg(c, 2));
    const uint32_t destination = guest::Arg(c, 3);
    if (!validBase(base)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const std::string digits = digitsOf(guest::Arg(c, 0), base);
    // The zeros of a padding go straight to guest memory: a length from the guest may be huge.
    uint64_t zeros = 0;
    if (length < 0) {
        length = -length;
        zeros = static_cast<uint64_t>(std::max<int64_t>(length - int64_t(digits.size()), 0));
    }
    const uint64_t written = zeros + digits.size();
    if (static_cast<int64_t>(written) > length) {
        c.eax = STATUS_BUFFER_OVERFLOW;
        return;
    }
    const bool with_nul = static_cast<int64_t>(written) < length;
    const uint64_t end = destination + zeros;
    const bool done = guest::WritableBytes(destination, written + (with_nul ? 1 : 0)) != nullptr &&
                      guest::FillBytes(destination, '0', zeros) &&
                      guest::WriteBytes(static_cast<uint32_t>(end), digits.c_str(),
                                        digits.size() + (with_nul ? 1 : 0));
    c.eax = done ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

void rtlIntegerToUnicodeString(X86Context& c, uint8_t*) {
    const uint32_t base = guest::Arg(c, 1);
    if (!validBase(base)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const std::string digits = digitsOf(guest::Arg(c, 0), base);
    c.eax = StoreUnicode(guest::Arg(c, 2), std::u16string(digits.begin(), digits.end()), false);
}

} // namespace

void RegisterRtlIntegerExports() {
    RegisterFunction("RtlCharToInteger", rtlCharToInteger, CC::Stdcall, 3);
    RegisterFunction("RtlUnicodeStringToInteger", rtlUnicodeStringToInteger, CC::Stdcall, 3);
    RegisterFunction("RtlIntegerToChar", rtlIntegerToChar, CC::Stdcall, 4);
    RegisterFunction("RtlIntegerToUnicodeString", rtlIntegerToUnicodeString, CC::Stdcall, 3);
}

} // namespace kernel
