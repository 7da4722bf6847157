#pragma once

// The games' stream banks (.msx): a table of streams, each a RIFF WAVE sound. Version 1 stores
// whole RIFF files; version 2 stores 40-byte headers in its header area and the sound data
// elsewhere, optionally relative to a data area that follows the header area.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace jukebox {

struct BankStream {
    int index = 0;            // position in the table
    int id = 0;               // 16-bit stream id
    quint32 offset = 0;       // stored value: v1 RIFF file offset, v2 data offset
    quint32 size = 0;         // stored value: v1 RIFF file size, v2 data size
    quint32 headerOffset = 0; // absolute position of the WAV header
    quint32 dataOffset = 0;   // absolute position of the sound data
    quint32 dataSize = 0;
    bool relative = false; // v2: the data offset counts from the relative data area
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;

    // Playing length of an Xbox ADPCM stream in whole blocks; 0 for other formats.
    double seconds() const;
};

struct StreamBank {
    int version = 0;
    QList<BankStream> streams;
    quint32 headerSize = 0;   // bytes kept before the first stream by a rebuild
    quint32 dataAreaBase = 0; // v2: start of the relative data area, else 0
};

// Reads the stream table. On failure sets error (when given) and returns false; the streams read
// so far stay in bank, but the bank as a whole is unusable.
bool readBank(const QByteArray& msx, StreamBank* bank, QString* error = nullptr);

// Checks the RIFF/WAVEfmt header at stream->headerOffset and fills the format fields.
bool readWavHeader(const QByteArray& msx, BankStream* stream);

} // namespace jukebox
