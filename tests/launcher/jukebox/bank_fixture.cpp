/*
 * Builds sound banks and descriptors in memory, field by field, for tests to write to disk or
 * parse. buildBank() chooses between two layouts, and in both the header area is reserved first,
 * the data is appended behind it, and offsets go into the table once the position of the data is
 * known. adpcmTone() makes the data of a stream, and playRecord() and endCueRecord() make the
 * records that buildDescriptor() lays out.
 */
#include "tests/launcher/jukebox/bank_fixture.h"

#include "launcher/jukebox/byte_reader.h"
#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/test_support.h"

namespace jukeboxtest {
namespace {

// The outer modulo keeps an aligned size as it is: 2048 gains nothing, while 2050 gains 2046
// zeros.
void padTo(QByteArray& bytes, qint64 alignment) {
    bytes.append(QByteArray((alignment - bytes.size() % alignment) % alignment, '\0'));
}

QByteArray header(const FixtureStream& stream, bool withDataChunk) {
    QByteArray bytes = jukebox::xboxAdpcmWavHeader(stream.channels, stream.rate,
                                                   quint32(stream.data.size()), withDataChunk);
    // Overwrites the format tag of the WAV header, so a fixture can declare a format other than
    // that of its data.
    jukebox::writeU16(bytes, 20, quint16(stream.formatTag));
    return bytes;
}

// Each stream is a whole WAV file on a 2048-byte boundary, and its size in the table includes the
// header. The table must fit the first 2048 bytes: from byte 24, at 12 bytes each, that is at most
// 168 streams.
QByteArray buildV1(const QList<FixtureStream>& streams) {
    QByteArray bytes(2048, '\0');
    jukebox::writeU32(bytes, 0, 1);
    jukebox::writeU32(bytes, 4, quint32(streams.size()));
    for (qsizetype i = 0; i < streams.size(); ++i) {
        padTo(bytes, 2048);
        const QByteArray file = header(streams[i], true) + streams[i].data;
        jukebox::writeU32(bytes, 24 + 12 * i, quint32(streams[i].id));
        jukebox::writeU32(bytes, 28 + 12 * i, quint32(bytes.size()));
        jukebox::writeU32(bytes, 32 + 12 * i, quint32(file.size()));
        bytes.append(file);
    }
    jukebox::writeU32(bytes, 16, quint32(bytes.size()));
    return bytes;
}

QByteArray buildV2(const QList<FixtureStream>& streams) {
    const qint64 tableEnd = 52 + 24 * streams.size();
    // Rounds up to whole blocks of 2048: two streams need 52 + 48 + 80 = 180 bytes, so the area is
    // 2048.
    const qint64 headerArea = (tableEnd + 40 * streams.size() + 2047) / 2048 * 2048;
    QByteArray bytes(headerArea, '\0');
    jukebox::writeU32(bytes, 0, 2);
    jukebox::writeU32(bytes, 4, quint32(streams.size() + 1));
    for (qsizetype i = 0; i < streams.size(); ++i) {
        const qint64 entry = 52 + 24 * i;
        const qint64 headerAt = tableEnd + 40 * i;
        bytes.replace(headerAt, 40, header(streams[i], false));
        jukebox::writeU32(bytes, entry, quint32(streams[i].id));
        // Here the size covers the data alone, as the WAV header is kept apart in the header area.
        jukebox::writeU32(bytes, entry + 8, quint32(streams[i].data.size()));
        jukebox::writeU32(bytes, entry + 12, quint32(headerAt));
        jukebox::writeU32(bytes, entry + 20, streams[i].relative ? 1 : 0);
    }
    bool anyRelative = false;
    // Relative streams go first, in one block right behind the header area, with offsets counted
    // from its end. The others follow on 2048-byte boundaries with offsets from the start of the
    // file, so the data may be in another order than the table.
    for (qsizetype i = 0; i < streams.size(); ++i) {
        if (streams[i].relative) {
            padTo(bytes, 4);
            jukebox::writeU32(bytes, 52 + 24 * i + 4, quint32(bytes.size() - headerArea));
            bytes.append(streams[i].data);
            anyRelative = true;
        }
    }
    if (anyRelative) {
        padTo(bytes, 2048);
        jukebox::writeU32(bytes, 20, quint32(bytes.size() - headerArea));
    }
    for (qsizetype i = 0; i < streams.size(); ++i) {
        if (!streams[i].relative) {
            padTo(bytes, 2048);
            jukebox::writeU32(bytes, 52 + 24 * i + 4, quint32(bytes.size()));
            bytes.append(streams[i].data);
        }
    }
    jukebox::writeU32(bytes, 32, quint32(bytes.size()));
    return bytes;
}

} // namespace

QByteArray buildBank(int version, const QList<FixtureStream>& streams) {
    return version == 1 ? buildV1(streams) : buildV2(streams);
}

// sine() takes the rate before the channels, the reverse of the order here.
QByteArray adpcmTone(double frequency, double level, int channels, int rate, double seconds) {
    return jukebox::encodeXboxAdpcm(sine(frequency, level, rate, channels, qint64(seconds * rate)),
                                    channels);
}

CueRecord playRecord(int stream, bool looping, float time) {
    // The stream number shares a word with the flag bits, so stream 1 gives 0x20000001; it must
    // not be negative or reach into those bits.
    return {0x20000000u | quint32(stream), looping ? 0x0101u : 0x00010301u, time};
}

CueRecord endCueRecord(float time) {
    return {0xFFFFFFFFu, 7, time};
}

// One record and one sound give 64 + 44 = 108 for the end of the events, sounds from 124 on, and
// 160 bytes in all.
QByteArray buildDescriptor(const QList<CueRecord>& records, const QList<int>& soundIds) {
    constexpr qint64 RECORD = 44;
    const qint64 eventsEnd = 64 + RECORD * records.size();
    QByteArray bytes(eventsEnd + 16 + 36 * soundIds.size(), '\0');
    jukebox::writeU32(bytes, 0, 6);
    jukebox::writeU16(bytes, 8, quint16(soundIds.size()));
    jukebox::writeU32(bytes, 16, quint32(eventsEnd + 16));
    jukebox::writeU32(bytes, 28, 64);
    jukebox::writeU32(bytes, 32, quint32(eventsEnd));
    for (qsizetype i = 0; i < records.size(); ++i) {
        const qint64 at = 64 + RECORD * i;
        jukebox::writeU32(bytes, at, records[i].word0);
        jukebox::writeU32(bytes, at + 4, records[i].word1);
        jukebox::writeF32(bytes, at + 8, records[i].time);
    }
    for (qsizetype i = 0; i < soundIds.size(); ++i) {
        jukebox::writeU32(bytes, eventsEnd + 16 + 36 * i + 8, quint32(soundIds[i]));
    }
    return bytes;
}

} // namespace jukeboxtest
