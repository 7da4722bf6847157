/*
 * Converts between interleaved 16-bit samples and Xbox ADPCM bytes, and builds the WAV header that
 * describes such data. Both directions leave the block coding to formats::adpcm and handle sizes
 * and containers here. Input that can't be converted, such as a channel count below 1, gives an
 * empty result.
 */
#include "launcher/jukebox/xbox_adpcm.h"

#include <cstring>
#include <span>
#include <vector>

#include "launcher/jukebox/byte_reader.h"

namespace jukebox {

QList<qint16> decodeXboxAdpcm(const char* data, qint64 byteCount, int channels) {
    QList<qint16> pcm;
    if (channels < 1 || !data || byteCount <= 0) {
        return pcm;
    }
    const qint64 blockBytes = qint64(ADPCM_BLOCK_BYTES) * channels;
    const qint64 blocks = byteCount / blockBytes;
    // Sized up front because each block is decoded straight into its place. 1000 bytes of stereo
    // hold 13 blocks of 72 bytes, which give 13 x 64 x 2 = 1664 samples.
    pcm.resize(blocks * ADPCM_BLOCK_FRAMES * channels);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    for (qint64 b = 0; b < blocks; ++b) {
        formats::adpcm::DecodeBlock(bytes + b * blockBytes, uint32_t(channels), uint32_t(channels),
                                    ADPCM_BLOCK_FRAMES,
                                    pcm.data() + b * ADPCM_BLOCK_FRAMES * channels);
    }
    return pcm;
}

QByteArray encodeXboxAdpcm(const QList<qint16>& pcm, int channels) {
    if (channels < 1) {
        return {};
    }
    const std::vector<uint8_t> bytes = formats::adpcm::Encode(
        std::span<const int16_t>(pcm.constData(), size_t(pcm.size())), uint32_t(channels));
    // This constructor copies the bytes, which is needed because the vector ends with the
    // function.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray xboxAdpcmWavHeader(int channels, int sampleRate, quint32 dataSize, bool withDataChunk) {
    const int length = withDataChunk ? 48 : 40;
    QByteArray header(length, '\0');
    std::memcpy(header.data() + 0, "RIFF", 4);
    writeU32(header, 4, dataSize + quint32(length));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    writeU32(header, 16, 20);
    writeU16(header, 20, quint16(XBOX_ADPCM_FORMAT_TAG));
    writeU16(header, 22, quint16(channels));
    writeU32(header, 24, quint32(sampleRate));
    // Average bytes per second: 36 bytes per channel for every 64 frames, the shift dividing by
    // 64. Stereo at 44100 Hz gives 49612, rounded down.
    writeU32(header, 28, (quint32(channels) * quint32(sampleRate) * 36u) >> 6);
    writeU16(header, 32, quint16(ADPCM_BLOCK_BYTES * channels));
    writeU16(header, 34, 4);
    // Two extra format bytes follow, the frames per block; with them the format chunk has the 20
    // bytes stated at offset 16.
    writeU16(header, 36, 2);
    writeU16(header, 38, ADPCM_BLOCK_FRAMES);
    if (withDataChunk) {
        std::memcpy(header.data() + 40, "data", 4);
        writeU32(header, 44, dataSize);
    }
    return header;
}

} // namespace jukebox
