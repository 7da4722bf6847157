/*
 * Turns the bytes of a stream bank into a StreamBank and checks every stream it keeps against the
 * file. readBank picks a parser by the first word. The parser fills a stream's offsets from the
 * table, then readWavHeader, which needs headerOffset set beforehand, adds format, channels and
 * rate; BankStream::seconds works from those fields. Both parsers give up at the first stream that
 * lies outside the file or has no usable header.
 */
#include "launcher/jukebox/stream_bank.h"

#include <algorithm>

#include "launcher/jukebox/byte_reader.h"
#include "launcher/jukebox/xbox_adpcm.h"

namespace jukebox {
namespace {

constexpr int V1_MAX_ENTRIES = 1024;
constexpr quint32 V2_MAX_ENTRIES = 4096;
constexpr qint64 V1_ENTRY_BYTES = 12;
constexpr qint64 V2_ENTRY_BYTES = 24;
constexpr qint64 V1_TABLE_OFFSET = 24;
constexpr qint64 V2_TABLE_OFFSET = 52;
constexpr qint64 V1_RIFF_HEADER_BYTES = 48;
constexpr qint64 V2_HEADER_BYTES = 40;
constexpr qint64 HEADER_ALIGN = 2048;

void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

QString notASound(int id) {
    return QStringLiteral("stream %1 is not a sound of the bank").arg(id);
}

// Streams are taken in table order until the count, the cap, the end of the file or an entry of
// size 0 stops the loop; each of these still counts as success. A bank without streams therefore
// succeeds too and keeps headerSize at the file size.
bool readVersion1(const QByteArray& msx, StreamBank* bank, QString* error) {
    const qint64 fileSize = msx.size();
    bank->headerSize = quint32(std::min<qint64>(fileSize, 0xFFFFFFFF));
    if (fileSize < 8) {
        return true;
    }
    const qint32 count = qint32(readU32(msx, 4));
    // The count is signed, so one with the top bit set reads no entries. Entries past the cap are
    // dropped silently, while version 2 refuses a table over its cap.
    for (int i = 0; i < count && i < V1_MAX_ENTRIES; ++i) {
        const qint64 entry = V1_TABLE_OFFSET + V1_ENTRY_BYTES * i;
        // A table that ends early is not an error: the bank holds the streams before it.
        if (entry + 12 > fileSize) {
            break;
        }
        const quint32 size = readU32(msx, entry + 8);
        if (size == 0) {
            break;
        }
        BankStream stream;
        stream.index = i;
        stream.id = int(readU32(msx, entry) & 0xFFFF);
        stream.offset = readU32(msx, entry + 4);
        stream.size = size;
        stream.headerOffset = stream.offset;
        // The RIFF file starts with 48 header bytes, the data chunk's own header included. A
        // stored size of 4656 leaves 4608 bytes of sound; a size of 48 or less leaves 0 instead of
        // wrapping.
        stream.dataOffset = stream.offset + quint32(V1_RIFF_HEADER_BYTES);
        stream.dataSize = size > V1_RIFF_HEADER_BYTES ? size - quint32(V1_RIFF_HEADER_BYTES) : 0;
        if (qint64(stream.offset) + qint64(size) > fileSize || !readWavHeader(msx, &stream)) {
            setError(error, notASound(stream.id));
            return false;
        }
        // Entries need not be in file order, so the lowest offset wins: streams at 4096 and 2048
        // give 2048.
        bank->headerSize = std::min(bank->headerSize, stream.offset);
        bank->streams.append(stream);
    }
    return true;
}

// Works in two passes, because a relative stream counts from the end of the header area and that
// end is known only after every header offset has been seen.
bool readVersion2(const QByteArray& msx, StreamBank* bank, QString* error) {
    const qint64 fileSize = msx.size();
    // The stored number is one more than the entries: 5 means 4 streams.
    const quint32 entries = readU32(msx, 4) - 1; // a stored 0 wraps and fails below
    if (fileSize < 8 || entries > V2_MAX_ENTRIES ||
        fileSize < V2_TABLE_OFFSET + V2_ENTRY_BYTES * qint64(entries)) {
        setError(error, QStringLiteral("not a sound bank"));
        return false;
    }
    // 64-bit sums: a header offset near 4 GiB must not wrap into a small header area.
    qint64 headerEnd = V2_TABLE_OFFSET + V2_ENTRY_BYTES * qint64(entries);
    for (quint32 j = 0; j < entries; ++j) {
        // 64 is the table offset 52 plus 12, the place of the header offset within an entry.
        const qint64 headerOffset = readU32(msx, 64 + V2_ENTRY_BYTES * j);
        headerEnd = std::max(headerEnd, headerOffset + V2_HEADER_BYTES);
    }
    // Rounds up to a whole 2048 bytes: an end at 148 gives 2048, one at 2080 gives 4096.
    const qint64 headerSize = (headerEnd + HEADER_ALIGN - 1) / HEADER_ALIGN * HEADER_ALIGN;
    if (headerSize > 0xFFFFFFFF) {
        setError(error, QStringLiteral("not a sound bank"));
        return false;
    }
    bank->headerSize = quint32(headerSize);
    // When the word at 20 is zero the base stays 0, and even an entry marked relative counts from
    // the start of the file.
    bank->dataAreaBase = fileSize >= 24 && readU32(msx, 20) != 0 ? bank->headerSize : 0;
    for (quint32 i = 0; i < entries; ++i) {
        const qint64 entry = V2_TABLE_OFFSET + V2_ENTRY_BYTES * i;
        BankStream stream;
        stream.index = int(i);
        stream.id = int(readU32(msx, entry) & 0xFFFF);
        stream.offset = readU32(msx, entry + 4);
        stream.size = readU32(msx, entry + 8);
        stream.headerOffset = readU32(msx, entry + 12);
        stream.relative = readU32(msx, entry + 20) != 0;
        // The sum stays in 64 bits for the range check below, so an offset that would wrap in 32
        // bits is refused.
        const qint64 dataOffset =
            qint64(stream.offset) + (stream.relative ? qint64(bank->dataAreaBase) : 0);
        stream.dataOffset = quint32(dataOffset);
        stream.dataSize = stream.size;
        // The whole 40-byte header must be in the file, not only the fields read from it:
        // a rebuild copies it.
        const bool inFile = dataOffset + qint64(stream.dataSize) <= fileSize &&
                            qint64(stream.headerOffset) + V2_HEADER_BYTES <= fileSize;
        if (!inFile || !readWavHeader(msx, &stream)) {
            setError(error, notASound(stream.id));
            return false;
        }
        bank->streams.append(stream);
    }
    return true;
}

} // namespace

// A block holds 36 bytes per channel and plays 64 frames. 7,200,000 bytes of stereo are 100,000
// blocks or 6,400,000 frames, about 145 s at 44100 Hz.
double BankStream::seconds() const {
    if (formatTag != XBOX_ADPCM_FORMAT_TAG || channels <= 0 || sampleRate <= 0) {
        return 0.0;
    }
    const quint32 blocks = dataSize / quint32(36 * channels);
    return double(blocks) * 64.0 / sampleRate;
}

// Accepts any format tag, so other formats stay in the bank with a length of 0. A rate above the
// signed range turns negative and fails the last check.
bool readWavHeader(const QByteArray& msx, BankStream* stream) {
    const qint64 at = stream->headerOffset;
    if (!bytesEqual(msx, at, "RIFF", 4) || !bytesEqual(msx, at + 8, "WAVEfmt ", 8)) {
        return false;
    }
    stream->formatTag = readU16(msx, at + 20);
    stream->channels = readU16(msx, at + 22);
    stream->sampleRate = qint32(readU32(msx, at + 24));
    return stream->channels > 0 && stream->sampleRate > 0;
}

bool readBank(const QByteArray& msx, StreamBank* bank, QString* error) {
    *bank = StreamBank();
    bank->version = int(readU32(msx, 0));
    switch (bank->version) {
    case 1:
        return readVersion1(msx, bank, error);
    case 2:
        return readVersion2(msx, bank, error);
    default:
        setError(error, QStringLiteral("not a sound bank (version %1)").arg(readU32(msx, 0)));
        return false;
    }
}

} // namespace jukebox
