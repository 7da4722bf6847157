/*
 * Moves counted strings between guest memory and host copies. ReadCountedRecord fills a copy that
 * remembers its own address, the two checks test the bytes it covers, and WriteCountedString puts
 * the record back at that address. The text getters give an empty string when the read fails, so a
 * caller that must tell this from empty text calls CountedTextReadable first. Both Store functions
 * share one template, which measures in bytes whatever the unit size.
 */
#include "runtime/kernel/counted_string.h"

#include <algorithm>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"

namespace kernel {

bool ReadCountedRecord(uint32_t address, CountedString& string) {
    const uint8_t* at = guest::ReadableBytes(address, COUNTED_STRING_BYTES);
    if (at == nullptr) {
        return false;
    }
    string.record = address;
    std::memcpy(&string.length, at, 2);
    std::memcpy(&string.maximum, at + 2, 2);
    std::memcpy(&string.buffer, at + 4, 4);
    return true;
}

bool CountedTextReadable(const CountedString& string) {
    return string.length == 0 || guest::ReadableBytes(string.buffer, string.length) != nullptr;
}

bool CountedBufferWritable(const CountedString& string) {
    return string.maximum == 0 || guest::WritableBytes(string.buffer, string.maximum) != nullptr;
}

void WriteCountedString(const CountedString& string) {
    uint8_t record[COUNTED_STRING_BYTES];
    std::memcpy(record, &string.length, 2);
    std::memcpy(record + 2, &string.maximum, 2);
    std::memcpy(record + 4, &string.buffer, 4);
    guest::WriteBytes(string.record, record, sizeof record);
}

std::string CountedAnsiText(const CountedString& string) {
    std::string text(string.length, '\0');
    if (!guest::ReadBytes(string.buffer, text.data(), text.size())) {
        text.clear();
    }
    return text;
}

std::u16string CountedUnicodeText(const CountedString& string) {
    // An odd length drops its last byte: 5 bytes give 2 units.
    std::u16string text(string.length / 2, u'\0');
    if (!guest::ReadBytes(string.buffer, text.data(), 2 * text.size())) {
        text.clear();
    }
    return text;
}

namespace {

// Fills in the destination's buffer for `units` units of `unit_bytes` bytes and a NUL: a new pool
// block, or the guest's own buffer with the units that fit. The NUL is written only when there is
// room for it.
template <typename Unit>
uint32_t store(uint32_t destination, const std::basic_string<Unit>& text, bool allocate) {
    constexpr uint64_t UNIT = sizeof(Unit);
    CountedString string;
    if (!ReadCountedRecord(destination, string)) {
        return STATUS_ACCESS_VIOLATION;
    }
    const uint64_t needed = UNIT * (text.size() + 1);
    // The record's lengths are 16-bit, so the text and its NUL may take at most 65,535 bytes:
    // 65,534 ANSI characters or 32,766 UTF-16 units.
    if (needed > 0xFFFF) {
        return STATUS_INVALID_PARAMETER_2;
    }
    uint64_t units = text.size();
    uint32_t status = STATUS_SUCCESS;
    if (allocate) {
        const uint32_t buffer = memory::AllocatePool(static_cast<uint32_t>(needed));
        if (buffer == 0) {
            // Nothing has been written yet, so the destination record keeps its old contents.
            return STATUS_NO_MEMORY;
        }
        string.buffer = buffer;
        string.maximum = static_cast<uint16_t>(needed);
    } else {
        if (!CountedBufferWritable(string)) {
            return STATUS_ACCESS_VIOLATION;
        }
        // With a maximum of 10 bytes, 4 UTF-16 units (8 bytes) fit whole. 5 units fill all 10 and
        // leave no room for the NUL, so they are cut to 4. A maximum below one unit stores no
        // text.
        if (UNIT * units >= string.maximum) {
            // As much as fits before a NUL, and the caller learns it was cut.
            units = string.maximum / UNIT == 0 ? 0 : string.maximum / UNIT - 1;
            status = STATUS_BUFFER_OVERFLOW;
        }
    }
    guest::WriteBytes(string.buffer, text.data(), UNIT * units);
    if (UNIT * (units + 1) <= string.maximum) {
        guest::FillBytes(static_cast<uint32_t>(string.buffer + UNIT * units), 0, UNIT);
    }
    string.length = static_cast<uint16_t>(UNIT * units);
    WriteCountedString(string);
    return status;
}

} // namespace

uint32_t StoreUnicode(uint32_t destination, const std::u16string& text, bool allocate) {
    return store(destination, text, allocate);
}

uint32_t StoreAnsi(uint32_t destination, const std::string& text, bool allocate) {
    return store(destination, text, allocate);
}

char16_t WidenChar(char c) {
    // Goes through uint8_t because a signed char would be sign-extended: byte 0xE9 must become
    // 0x00E9, not 0xFFE9.
    return static_cast<char16_t>(static_cast<uint8_t>(c));
}

char NarrowChar(char16_t c) {
    return c < 0x100 ? static_cast<char>(c) : '?';
}

char16_t UpcaseChar(char16_t c) {
    // In these ranges the capital lies 0x20 below. 0xF7 is the division sign, and 0x3C2, the final
    // sigma, has no capital at that distance, so both stay as they are.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    // The capital of this letter lies outside Latin-1, so no offset reaches it.
    if (c == 0xFF) {
        return 0x178;
    }
    return c;
}

char16_t DowncaseChar(char16_t c) {
    // Mirrors the ranges of UpcaseChar. 0xD7 is the multiplication sign and 0x3A2 is unassigned.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50);
    }
    if (c == 0x178) {
        return 0xFF;
    }
    return c;
}

} // namespace kernel
