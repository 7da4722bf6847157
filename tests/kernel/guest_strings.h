/*
 * Hands out pieces of one guest block in rising order and never takes them back. The writing
 * helpers return guest addresses, which a test passes to an export; the reading helpers take the
 * same addresses and copy the values out. The buffers of one object must together fit in BYTES.
 */
#pragma once

// Counted strings and text laid out in guest memory for the string export tests: every buffer is
// followed by guard bytes, so that a write past a maximum shows.

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/kernel/memory.h"

struct GuestStrings {
    static constexpr uint32_t BYTES = 0x30000;
    static constexpr uint8_t GUARD = 0xCC;

    uint32_t base = memory::AllocateSystem(BYTES, 16);
    // Has to be declared after base, since members are initialised in the order of their
    // declaration.
    uint32_t next = base;

    uint8_t* at(uint32_t address) const { return memory::GuestBase() + address; }

    // `bytes` of guard-filled guest memory.
    uint32_t buffer(uint32_t bytes) {
        const uint32_t address = next;
        // Adds 16 guard bytes and rounds up to a multiple of 16 to keep addresses aligned: 8 bytes
        // advance next by 32, and the first 24 are filled with GUARD.
        next += (bytes + 16 + 15) & ~15u;
        std::memset(at(address), GUARD, bytes + 16);
        return address;
    }
    // A record {length, maximum, buffer}.
    uint32_t record(uint16_t length, uint16_t maximum, uint32_t text) {
        const uint32_t address = buffer(8);
        std::memcpy(at(address), &length, 2);
        std::memcpy(at(address + 2), &maximum, 2);
        std::memcpy(at(address + 4), &text, 4);
        return address;
    }
    uint32_t ansi(const std::string& text) {
        const uint32_t address = buffer(static_cast<uint32_t>(text.size()) + 1);
        // Copies the terminator too, so the first guard byte comes right after it.
        std::memcpy(at(address), text.c_str(), text.size() + 1);
        return address;
    }
    uint32_t wide(const std::u16string& text) {
        const uint32_t address = buffer(2 * static_cast<uint32_t>(text.size()) + 2);
        std::memcpy(at(address), text.c_str(), 2 * text.size() + 2);
        return address;
    }
    // Length leaves out the terminator and maximum includes it: "abc" gives 3 and 4. Both are 16
    // bits wide, so a text may have at most 65534 characters.
    uint32_t ansiRecord(const std::string& text) {
        return record(static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size() + 1),
                      ansi(text));
    }
    // Both fields count bytes, not characters: u"abc" gives 6 and 8. The limit is 32766
    // characters.
    uint32_t wideRecord(const std::u16string& text) {
        return record(static_cast<uint16_t>(2 * text.size()),
                      static_cast<uint16_t>(2 * text.size() + 2), wide(text));
    }

    uint16_t length(uint32_t record) const { return half(record); }
    uint16_t maximum(uint32_t record) const { return half(record + 2); }
    uint32_t text(uint32_t record) const {
        uint32_t value;
        std::memcpy(&value, at(record + 4), 4);
        return value;
    }
    uint16_t half(uint32_t address) const {
        uint16_t value;
        std::memcpy(&value, at(address), 2);
        return value;
    }
    // Takes a count of 16-bit units, while ansiAt takes bytes. The range may go past the text to
    // take in guard bytes.
    std::u16string wideAt(uint32_t address, uint32_t units) const {
        std::u16string text(units, u'\0');
        std::memcpy(text.data(), at(address), 2 * units);
        return text;
    }
    std::string ansiAt(uint32_t address, uint32_t bytes) const {
        return std::string(reinterpret_cast<const char*>(at(address)), bytes);
    }
};
