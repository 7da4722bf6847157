/*
 * Walks a printf format and builds a host string, taking the arguments from guest memory through
 * GuestArguments. FormatGuest copies plain text, parses each % item into a Spec in the order
 * flags, width, precision, size, and lets the conversion letter decide how many words to take.
 * Numbers go through hostSpec and appendFormatted to the host snprintf; text is padded by
 * appendText. Arguments are read strictly left to right, so taking the wrong number of words for
 * one conversion shifts all that follow.
 */
#include "runtime/kernel/guest_format.h"

#include <cstdio>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

// Bounds a string conversion without a precision when no terminator turns up: bytes for narrow
// text, UTF-16 units for wide text.
constexpr uint32_t STRING_LIMIT = 64 * 1024;

enum class Size { Default, Short, Char, Long, LongLong, Wide, LongDouble };

// A width or precision of -1 means the format gave none, which differs from 0: a precision of 0
// empties a string.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
};

// Host format text for one conversion, built here so that its types always match.
std::string hostSpec(const Spec& spec, const char* length, char conversion) {
    // FormatGuest caps both numbers at 4096 and keeps each flag once, apart from a '-' added for a
    // negative *, so these buffers are large enough. Flag 0, width 8 and conversion x give %08x.
    char text[48];
    char width[16] = "";
    char precision[16] = "";
    if (spec.width >= 0) {
        std::snprintf(width, sizeof width, "%d", spec.width);
    }
    if (spec.precision >= 0) {
        std::snprintf(precision, sizeof precision, ".%d", spec.precision);
    }
    std::snprintf(text, sizeof text, "%%%s%s%s%s%c", spec.flags.c_str(), width, precision, length,
                  conversion);
    return text;
}

template <typename T>
void appendFormatted(std::string& out, const std::string& spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The first call only measures. snprintf also writes a terminating NUL, so the string grows by
    // one extra byte for it and is cut back afterwards.
    const int needed = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (needed <= 0) {
        return;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(needed) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(needed) + 1, spec.c_str(), value);
#pragma GCC diagnostic pop
    out.resize(at + static_cast<size_t>(needed));
}

// Pads or cuts a string argument by width and precision.
void appendText(std::string& out, const Spec& spec, std::string text) {
    // The cut comes before the padding, so abcdef with width 6 and precision 2 gives four spaces
    // and ab.
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
        text.resize(static_cast<size_t>(spec.precision));
    }
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const bool left = spec.flags.find('-') != std::string::npos;
    if (!left && text.size() < width) {
        out.append(width - text.size(), ' ');
    }
    out += text;
    if (left && text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

// A counted string record: 16-bit length in bytes, 16-bit maximum, buffer pointer.
std::string countedString(uint32_t record, bool wide) {
    uint32_t lengths;
    uint32_t buffer;
    // The order of the tests matters: lengths and buffer start uninitialised and are used only
    // once their reads have succeeded.
    if (record == 0 || !guest::Read32(record, lengths) || !guest::Read32(record + 4, buffer) ||
        buffer == 0) {
        return "(null)";
    }
    // The low half is the length in bytes and the maximum in the high half is dropped: 0x00100006
    // gives 6 bytes, or 3 wide characters.
    const uint32_t length = lengths & 0xFFFF;
    if (wide) {
        return ReadGuestWideChars(buffer, length / 2);
    }
    const uint8_t* text = guest::ReadableBytes(buffer, length);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), length);
}

} // namespace

uint32_t GuestArguments::Word() {
    uint32_t value = 0;
    if (!guest::Read32(next_, value)) {
        bad_ = true;
        value = 0;
    }
    // Advances even after a failed read, so later arguments keep their places; bad_ stays set from
    // then on.
    next_ += 4;
    return value;
}

uint64_t GuestArguments::Quad() {
    // The low word is read in a statement of its own, because the operands of | have no fixed
    // order and both calls move next_.
    const uint64_t low = Word();
    return low | (uint64_t{Word()} << 32);
}

std::string FormatGuest(const std::string& format, GuestArguments& arguments) {
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i >= format.size()) {
            break;
        }
        Spec spec;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
            if (spec.flags.find(format[i]) == std::string::npos) {
                spec.flags.push_back(format[i]);
            }
            ++i;
        }
        if (i < format.size() && format[i] == '*') {
            // 64-bit: the most negative width has no 32-bit magnitude.
            const int64_t width = static_cast<int32_t>(arguments.Word());
            // A negative * asks for left-justified text: -5 becomes the flag '-' and width 5.
            if (width < 0) {
                spec.flags.push_back('-');
            }
            spec.width = static_cast<int>(std::min<int64_t>(width < 0 ? -width : width, 4096));
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // max turns the unset -1 into 0 before the first digit, so the text 12 gives 1,
                // then 12. Capping at each digit keeps the product from overflowing.
                spec.width = std::min(std::max(spec.width, 0) * 10 + (format[i++] - '0'), 4096);
            }
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A dot with no number after it means precision 0, while a negative * below goes back
            // to none.
            spec.precision = 0;
            if (i < format.size() && format[i] == '*') {
                const int32_t precision = static_cast<int32_t>(arguments.Word());
                spec.precision = precision < 0 ? -1 : std::min(precision, 4096);
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    spec.precision = std::min(spec.precision * 10 + (format[i++] - '0'), 4096);
                }
            }
        }
        // Longer prefixes are tried first, or ll and hh would be taken as l and h. compare accepts
        // i equal to the size, and i does not go past it.
        if (format.compare(i, 3, "I64") == 0) {
            spec.size = Size::LongLong;
            i += 3;
        } else if (format.compare(i, 3, "I32") == 0) {
            i += 3;
        } else if (format.compare(i, 2, "ll") == 0) {
            spec.size = Size::LongLong;
            i += 2;
        } else if (format.compare(i, 2, "hh") == 0) {
            spec.size = Size::Char;
            i += 2;
        } else if (i < format.size() && format[i] == 'h') {
            spec.size = Size::Short;
            ++i;
        } else if (i < format.size() && format[i] == 'l') {
            spec.size = Size::Long;
            ++i;
        } else if (i < format.size() && format[i] == 'w') {
            spec.size = Size::Wide;
            ++i;
        } else if (i < format.size() && format[i] == 'L') {
            spec.size = Size::LongDouble;
            ++i;
        } else if (i < format.size() && format[i] == 'z') {
            ++i;
        }
        if (i >= format.size()) {
            break;
        }
        const char conversion = format[i++];
        switch (conversion) {
        case '%':
            out.push_back('%');
            break;
        case 'd':
        case 'i':
            // Only ll and I64 take two words; l takes one, like the default size.
            if (spec.size == Size::LongLong) {
                appendFormatted(out, hostSpec(spec, "ll", 'd'),
                                static_cast<long long>(arguments.Quad()));
            } else {
                int32_t value = static_cast<int32_t>(arguments.Word());
                // A short or char arrives as a full word; narrowing it through the signed type
                // restores the sign, so 0x0000FFFF with h prints -1.
                if (spec.size == Size::Short) {
                    value = static_cast<int16_t>(value);
                } else if (spec.size == Size::Char) {
                    value = static_cast<int8_t>(value);
                }
                appendFormatted(out, hostSpec(spec, "", 'd'), value);
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (spec.size == Size::LongLong) {
                appendFormatted(out, hostSpec(spec, "ll", conversion),
                                static_cast<unsigned long long>(arguments.Quad()));
            } else {
                uint32_t value = arguments.Word();
                // Masked rather than sign-extended: 0xFFFFFFFF with hx prints ffff.
                if (spec.size == Size::Short) {
                    value &= 0xFFFF;
                } else if (spec.size == Size::Char) {
                    value &= 0xFF;
                }
                appendFormatted(out, hostSpec(spec, "", conversion), value);
            }
            break;
        case 'p': {
            // A fresh Spec leaves out the flags and width that were given: 0x1234 prints as
            // 00001234.
            Spec pointer;
            pointer.precision = 8;
            appendFormatted(out, hostSpec(pointer, "", 'X'), arguments.Word());
            break;
        }
        case 'c':
        case 'C': {
            const uint32_t value = arguments.Word();
            std::string text;
            // C is wide unless h is given, and c is narrow unless l or w is given; S and s follow
            // the same rule.
            const bool wide = conversion == 'C'
                                  ? spec.size != Size::Short
                                  : (spec.size == Size::Long || spec.size == Size::Wide);
            if (wide) {
                AppendUtf8(text, value & 0xFFFF);
            } else {
                text.push_back(static_cast<char>(value & 0xFF));
            }
            // A precision of 0 would cut away the character itself, so only the width and flags
            // are kept.
            Spec padding = spec;
            padding.precision = -1;
            appendText(out, padding, text);
            break;
        }
        case 's':
        case 'S': {
            const uint32_t address = arguments.Word();
            const bool wide = conversion == 'S'
                                  ? spec.size != Size::Short
                                  : (spec.size == Size::Long || spec.size == Size::Wide);
            // The precision also bounds the read, so text without a terminator can be printed when
            // one is given.
            const uint32_t limit =
                spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : STRING_LIMIT;
            std::string text;
            if (address == 0) {
                text = "(null)";
            } else if (wide) {
                text = ReadGuestWideString(address, limit);
            } else {
                text = ReadGuestString(address, limit);
            }
            appendText(out, spec, std::move(text));
            break;
        }
        case 'Z':
            appendText(out, spec,
                       countedString(arguments.Word(),
                                     spec.size == Size::Wide || spec.size == Size::Long));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // Variadic floats are promoted to double, so two words are taken whatever the size
            // prefix, and their bits are copied, not converted.
            const uint64_t bits = arguments.Quad();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            appendFormatted(out, hostSpec(spec, "", conversion), value);
            break;
        }
        case 'n':
            // The word is consumed so that the following arguments stay in step; the address in it
            // is not written to.
            arguments.Word();
            break;
        default:
            // Not a conversion: written as it stands.
            out.push_back('%');
            out.push_back(conversion);
            break;
        }
    }
    return out;
}

} // namespace kernel
