#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Xbox ADPCM: IMA ADPCM in fixed blocks of 36 bytes per channel, 64 frames per block.
namespace jukebox {

// Format tag of the games' music streams; only they are ever replaced.
constexpr int XBOX_ADPCM_FORMAT_TAG = 0x0069;
constexpr int ADPCM_BLOCK_BYTES = 36; // per channel
constexpr int ADPCM_BLOCK_FRAMES = 64;

// Decodes byteCount / (36 x channels) whole blocks; a trailing partial block is ignored.
QList<qint16> decodeXboxAdpcm(const char* data, qint64 byteCount, int channels);

// Encodes the whole 64-frame blocks of interleaved pcm; the frames after the last whole block
// are dropped.
QByteArray encodeXboxAdpcm(const QList<qint16>& pcm, int channels);

// The stream's WAV header: 40 bytes, or 48 with the data chunk header. The RIFF length is the
// data size plus the whole header, as the games' banks have it.
QByteArray xboxAdpcmWavHeader(int channels, int sampleRate, quint32 dataSize, bool withDataChunk);

} // namespace jukebox
