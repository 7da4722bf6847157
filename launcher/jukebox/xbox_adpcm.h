#pragma once

// Xbox ADPCM (formats/xbox_adpcm.h) over Qt's containers.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include "formats/xbox_adpcm.h"

namespace jukebox {

// Format tag of the games' music streams; only they are ever replaced.
constexpr int XBOX_ADPCM_FORMAT_TAG = formats::adpcm::FORMAT_TAG;
constexpr int ADPCM_BLOCK_BYTES = formats::adpcm::BLOCK_BYTES; // per channel
constexpr int ADPCM_BLOCK_FRAMES = formats::adpcm::BLOCK_FRAMES;

// Decodes byteCount / (36 x channels) whole blocks; a trailing partial block is ignored.
QList<qint16> decodeXboxAdpcm(const char* data, qint64 byteCount, int channels);

// Encodes the whole 64-frame blocks of interleaved pcm; the frames after the last whole block
// are dropped.
QByteArray encodeXboxAdpcm(const QList<qint16>& pcm, int channels);

// The stream's WAV header: 40 bytes, or 48 with the data chunk header. The RIFF length is the
// data size plus the whole header, as the games' banks have it.
QByteArray xboxAdpcmWavHeader(int channels, int sampleRate, quint32 dataSize, bool withDataChunk);

} // namespace jukebox
