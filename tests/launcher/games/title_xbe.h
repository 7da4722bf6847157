#pragma once

// XBE files holding a title picture, for the title-picture tests: one section with an XPR0
// resource whose texture header is the console's (common, data, lock, format, size words at
// byte 12).

#include <QByteArray>

#include <cstdint>

#include "formats/xbe_header.h"

namespace titletest {

inline constexpr uint32_t BASE = 0x10000;
inline constexpr uint32_t TEXTURE_RESOURCE = 0x00040001; // common word: a texture, one reference

inline void put32(QByteArray& bytes, qint64 at, uint32_t value) {
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4, '\0');
    }
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline void put16(QByteArray& bytes, qint64 at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// An XBE with one section named `name` holding `section`.
inline QByteArray xbeWith(const QByteArray& section, const char* name = "$$XTIMAGE") {
    QByteArray xbe(0x400, '\0');
    xbe.replace(0, 4, "XBEH");
    using namespace formats::xbe;
    put32(xbe, BASE_AT, BASE);
    put32(xbe, SECTION_COUNT_AT, 1);
    put32(xbe, SECTION_HEADERS_AT, BASE + 0x200);
    put32(xbe, 0x200 + SECTION_FILE_OFFSET_AT, 0x400);
    put32(xbe, 0x200 + SECTION_FILE_SIZE_AT, static_cast<uint32_t>(section.size()));
    put32(xbe, 0x200 + SECTION_NAME_AT, BASE + 0x300);
    const QByteArray text(name);
    xbe.replace(0x300, text.size(), text);
    return xbe + section;
}

// The format word of a texture of the given format and size.
inline uint32_t formatWord(uint32_t format, int log2Width, int log2Height) {
    return (format << 8) | (2u << 4) | (uint32_t(log2Width) << 20) | (uint32_t(log2Height) << 24);
}

// An XPR0 texture of the given format and size; blocks follow its 32-byte header.
inline QByteArray xpr(uint32_t format, int log2Width, int log2Height, const QByteArray& blocks) {
    QByteArray section(32, '\0');
    section.replace(0, 4, "XPR0");
    put32(section, 4, 32 + static_cast<uint32_t>(blocks.size()));
    put32(section, 8, 32);
    put32(section, 12, TEXTURE_RESOURCE);
    put32(section, 16, 0);
    put32(section, 24, formatWord(format, log2Width, log2Height));
    return section + blocks;
}

} // namespace titletest
