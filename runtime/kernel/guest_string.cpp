/*
 * Copies guest text into host strings, with wide text converted to UTF-8. Terminated narrow text
 * is taken a page at a time; wide text is first collected as UTF-16 units by readUnits and then
 * converted by toUtf8, which joins surrogate pairs before AppendUtf8 encodes each code point. The
 * terminated readers keep what they have when committed memory ends, while the counted readers
 * return nothing unless the whole text is committed.
 */
#include "runtime/kernel/guest_string.h"

#include <algorithm>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

// UTF-16 units from `address`, up to `limit` or the first 0, stopping at uncommitted memory.
std::u16string readUnits(uint32_t address, uint64_t limit, bool stop_at_nul) {
    std::u16string units;
    while (units.size() < limit) {
        // Computed in 64 bits, so a string that reaches the top of guest memory stops there and
        // does not go on at address 0.
        const uint64_t at = uint64_t{address} + 2 * units.size();
        char16_t unit;
        if (at + 2 > (uint64_t{1} << 32) || !guest::Read(static_cast<uint32_t>(at), unit)) {
            break;
        }
        if (unit == 0 && stop_at_nul) {
            break;
        }
        units.push_back(unit);
    }
    return units;
}

std::string toUtf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t unit = units[i];
        // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The pair uses up two
        // units, hence the extra step of i.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

} // namespace

void AppendUtf8(std::string& out, uint32_t code_point) {
    // Each continuation byte carries six bits: 0x20AC becomes E2 82 AC.
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string ReadGuestString(uint32_t address, uint32_t limit) {
    std::string text;
    if (address == 0) {
        return text;
    }
    uint64_t at = address;
    while (text.size() < limit && at < (uint64_t{1} << 32)) {
        // Each piece ends at the page boundary or the limit, so an uncommitted next page does not
        // lose the text before it. The mask needs PAGE_BYTES to be a power of two.
        const uint64_t in_page = memory::PAGE_BYTES - (at & (memory::PAGE_BYTES - 1));
        const size_t want = std::min<uint64_t>(in_page, limit - text.size());
        const uint8_t* bytes = guest::ReadableBytes(static_cast<uint32_t>(at), want);
        if (bytes == nullptr) {
            break;
        }
        const void* nul = std::memchr(bytes, 0, want);
        if (nul != nullptr) {
            text.append(reinterpret_cast<const char*>(bytes),
                        static_cast<const uint8_t*>(nul) - bytes);
            break;
        }
        text.append(reinterpret_cast<const char*>(bytes), want);
        at += want;
    }
    return text;
}

std::string ReadCountedString(uint32_t record, uint32_t limit) {
    uint32_t counts = 0;
    uint32_t buffer = 0;
    if (record == 0 || !guest::Read32(record, counts) || !guest::Read32(record + 4, buffer)) {
        return {};
    }
    // The low half is the length and the high half the maximum, so 0x00200005 with limit 3 copies
    // 3 bytes.
    const uint32_t length = std::min<uint32_t>(counts & 0xFFFF, limit);
    const uint8_t* text =
        buffer != 0 && length != 0 ? guest::ReadableBytes(buffer, length) : nullptr;
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), length);
}

std::string ReadGuestWideString(uint32_t address, uint32_t limit) {
    if (address == 0) {
        return {};
    }
    return toUtf8(readUnits(address, limit, true));
}

std::string ReadGuestWideChars(uint32_t address, uint32_t count) {
    // Checked as a whole first, because readUnits alone would return the part before the
    // uncommitted memory. Zero units within the count are kept.
    if (guest::ReadableBytes(address, uint64_t{count} * 2) == nullptr) {
        return {};
    }
    return toUtf8(readUnits(address, count, false));
}

} // namespace kernel
