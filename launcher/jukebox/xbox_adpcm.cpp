#include "launcher/jukebox/xbox_adpcm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/jukebox/byte_reader.h"

namespace jukebox {
namespace {

constexpr int STEP_TABLE[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int INDEX_TABLE[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int MAX_STEP_INDEX = 88;

// One IMA step of a channel's state (predictor, step index) with a 4-bit code.
inline void imaStep(int& predictor, int& index, int code) {
    const int step = STEP_TABLE[index];
    int diff = step >> 3;
    if (code & 1) {
        diff += step >> 2;
    }
    if (code & 2) {
        diff += step >> 1;
    }
    if (code & 4) {
        diff += step;
    }
    predictor = (code & 8) ? predictor - diff : predictor + diff;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + INDEX_TABLE[code], 0, MAX_STEP_INDEX);
}

} // namespace

QList<qint16> decodeXboxAdpcm(const char* data, qint64 byteCount, int channels) {
    QList<qint16> pcm;
    if (channels < 1 || !data || byteCount <= 0) {
        return pcm;
    }
    const qint64 blockBytes = qint64(ADPCM_BLOCK_BYTES) * channels;
    const qint64 blocks = byteCount / blockBytes;
    pcm.resize(blocks * ADPCM_BLOCK_FRAMES * channels);
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    qint16* out = pcm.data();
    for (qint64 b = 0; b < blocks; ++b) {
        const uchar* block = bytes + b * blockBytes;
        qint16* frames = out + b * ADPCM_BLOCK_FRAMES * channels;
        for (int c = 0; c < channels; ++c) {
            const uchar* header = block + 4 * c;
            int predictor = qint16(quint16(header[0] | header[1] << 8));
            int index = std::min<int>(header[2], MAX_STEP_INDEX);
            frames[c] = qint16(predictor);
            int n = 0;
            for (int g = 0; g < 8; ++g) {
                const uchar* group = block + 4 * channels + 4 * channels * g + 4 * c;
                for (int j = 0; j < 4; ++j) {
                    for (int code : {group[j] & 0x0F, group[j] >> 4}) {
                        imaStep(predictor, index, code);
                        // Code 63 only carries the state into the next block's header.
                        if (n + 1 < ADPCM_BLOCK_FRAMES) {
                            frames[(n + 1) * channels + c] = qint16(predictor);
                        }
                        ++n;
                    }
                }
            }
        }
    }
    return pcm;
}

QByteArray encodeXboxAdpcm(const QList<qint16>& pcm, int channels) {
    QByteArray out;
    if (channels < 1) {
        return out;
    }
    const qint64 frames = pcm.size() / channels;
    const qint64 blocks = frames / ADPCM_BLOCK_FRAMES;
    const qint64 blockBytes = qint64(ADPCM_BLOCK_BYTES) * channels;
    out.resize(blocks * blockBytes);
    std::vector<int> predictors(channels, 0);
    std::vector<int> indices(channels, 0);
    std::vector<uchar> codes(size_t(channels) * ADPCM_BLOCK_FRAMES);
    const qint16* in = pcm.constData();
    auto* bytes = reinterpret_cast<uchar*>(out.data());
    for (qint64 b = 0; b < blocks; ++b) {
        uchar* block = bytes + b * blockBytes;
        const qint64 first = b * ADPCM_BLOCK_FRAMES;
        for (int c = 0; c < channels; ++c) {
            const int sample = in[first * channels + c];
            predictors[c] = sample;
            uchar* header = block + 4 * c;
            header[0] = uchar(sample & 0xFF);
            header[1] = uchar((sample >> 8) & 0xFF);
            header[2] = uchar(indices[c]);
            header[3] = 0;
        }
        for (int c = 0; c < channels; ++c) {
            int& p = predictors[c];
            int& x = indices[c];
            uchar* channelCodes = codes.data() + size_t(c) * ADPCM_BLOCK_FRAMES;
            for (int n = 0; n < ADPCM_BLOCK_FRAMES; ++n) {
                // Code 63 aims at the next block's first frame, which that header sets exactly.
                const qint64 target = first + n + 1;
                const int d = target < frames ? in[target * channels + c] - p : 0;
                const int step = STEP_TABLE[x];
                int code = 0;
                int a = d;
                if (d < 0) {
                    code = 8;
                    a = -d;
                }
                if (a >= step) {
                    code |= 4;
                    a -= step;
                }
                if (a >= step >> 1) {
                    code |= 2;
                    a -= step >> 1;
                }
                if (a >= step >> 2) {
                    code |= 1;
                }
                imaStep(p, x, code);
                channelCodes[n] = uchar(code);
            }
        }
        for (int g = 0; g < 8; ++g) {
            for (int c = 0; c < channels; ++c) {
                const uchar* channelCodes = codes.data() + size_t(c) * ADPCM_BLOCK_FRAMES;
                uchar* group = block + 4 * channels + 4 * channels * g + 4 * c;
                for (int j = 0; j < 4; ++j) {
                    group[j] =
                        uchar(channelCodes[8 * g + 2 * j] | channelCodes[8 * g + 2 * j + 1] << 4);
                }
            }
        }
    }
    return out;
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
    writeU32(header, 28, (quint32(channels) * quint32(sampleRate) * 36u) >> 6);
    writeU16(header, 32, quint16(ADPCM_BLOCK_BYTES * channels));
    writeU16(header, 34, 4);
    writeU16(header, 36, 2);
    writeU16(header, 38, ADPCM_BLOCK_FRAMES);
    if (withDataChunk) {
        std::memcpy(header.data() + 40, "data", 4);
        writeU32(header, 44, dataSize);
    }
    return header;
}

} // namespace jukebox
