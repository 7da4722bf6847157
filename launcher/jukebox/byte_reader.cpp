/*
 * Reads and writes little-endian integers and floats at byte offsets, one byte at a time, so
 * neither alignment nor the machine's byte order matters. Every access passes the same range check
 * first, and a write that does not fit changes nothing. Floats travel as the bits of a 32-bit
 * integer.
 */
#include "launcher/jukebox/byte_reader.h"

#include <cstring>

namespace jukebox {
namespace {

bool inside(const QByteArray& data, qint64 offset, qint64 length) {
    // Subtracting from the size instead of adding to the offset keeps a huge length from
    // overflowing. In 10 bytes, offset 8 with length 4 fails because 4 > 2.
    return offset >= 0 && length >= 0 && offset <= data.size() && length <= data.size() - offset;
}

} // namespace

quint32 readU32(const QByteArray& data, qint64 offset) {
    if (!inside(data, offset, 4)) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uchar*>(data.constData()) + offset;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 readU16(const QByteArray& data, qint64 offset) {
    if (!inside(data, offset, 2)) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uchar*>(data.constData()) + offset;
    return quint16(p[0] | p[1] << 8);
}

float readF32(const QByteArray& data, qint64 offset) {
    quint32 bits = readU32(data, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool bytesEqual(const QByteArray& data, qint64 offset, const char* text, qint64 length) {
    return inside(data, offset, length) &&
           std::memcmp(data.constData() + offset, text, size_t(length)) == 0;
}

void writeU32(QByteArray& data, qint64 offset, quint32 value) {
    if (!inside(data, offset, 4)) {
        return;
    }
    // data() detaches a shared array, so other copies keep their old bytes.
    char* p = data.data() + offset;
    for (int i = 0; i < 4; ++i) {
        p[i] = char((value >> (8 * i)) & 0xFF);
    }
}

void writeU16(QByteArray& data, qint64 offset, quint16 value) {
    if (!inside(data, offset, 2)) {
        return;
    }
    char* p = data.data() + offset;
    p[0] = char(value & 0xFF);
    p[1] = char(value >> 8);
}

void writeF32(QByteArray& data, qint64 offset, float value) {
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeU32(data, offset, bits);
}

} // namespace jukebox
