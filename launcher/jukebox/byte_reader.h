#pragma once

// Little-endian fields of the games' binary files; a field that does not lie wholly inside the
// data reads as 0. Offsets are 64-bit so that offset + size never wraps.

#include <QByteArray>
#include <QtGlobal>

namespace jukebox {

quint32 readU32(const QByteArray& data, qint64 offset);
quint16 readU16(const QByteArray& data, qint64 offset);
float readF32(const QByteArray& data, qint64 offset);
// True when the bytes at offset equal text (a range past the end compares unequal).
bool bytesEqual(const QByteArray& data, qint64 offset, const char* text, qint64 length);
void writeU32(QByteArray& data, qint64 offset, quint32 value);
void writeU16(QByteArray& data, qint64 offset, quint16 value);
void writeF32(QByteArray& data, qint64 offset, float value);

} // namespace jukebox
