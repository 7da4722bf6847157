// Source samples of a voice: PCM straight from guest memory, Xbox ADPCM through a cache of two
// decoded blocks.

#include <algorithm>
#include <cstring>

#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {

namespace {

constexpr int32_t STEP_TABLE[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int32_t INDEX_TABLE[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

bool Inside(const Span& readable, uint64_t address, uint64_t size) {
    return address >= readable.first && address + size <= readable.end;
}

// One block of `channels` interleaved channels into 65 rows of min(channels, 8) samples.
void DecodeBlock(const uint8_t* block, uint32_t channels, int16_t* rows) {
    const uint32_t kept = std::min<uint32_t>(channels, MIX_CHANNELS);
    for (uint32_t c = 0; c < kept; ++c) {
        const uint8_t* header = block + 4 * c;
        int32_t v = static_cast<int16_t>(header[0] | (header[1] << 8));
        int32_t x = std::min<int32_t>(header[2], 88);
        rows[c] = static_cast<int16_t>(v);
        for (uint32_t j = 0; j < 8; ++j) {
            for (uint32_t k = 0; k < 8; ++k) {
                const uint8_t byte = block[4 * channels + 4 * (j * channels + c) + k / 2];
                const int32_t code = (k & 1) ? byte >> 4 : byte & 0x0F;
                const int32_t step = STEP_TABLE[x];
                int32_t diff = step >> 3;
                if (code & 4) {
                    diff += step;
                }
                if (code & 2) {
                    diff += step >> 1;
                }
                if (code & 1) {
                    diff += step >> 2;
                }
                v = (code & 8) ? v - diff : v + diff;
                v = std::clamp(v, -32768, 32767);
                x = std::clamp(x + INDEX_TABLE[code], 0, 88);
                rows[(1 + 8 * j + k) * kept + c] = static_cast<int16_t>(v);
            }
        }
    }
}

} // namespace

Span ReadableSpan(uint32_t address, uint32_t size) {
    const uint8_t* bytes =
        address != 0 && size != 0 ? guest::ReadableBytes(address, size) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    return {address, uint64_t{address} + size, bytes};
}

float Voice::Sample(uint32_t base, uint32_t frame, uint32_t channel, const Span& readable) {
    channel = std::min<uint32_t>(channel, channels - 1u);
    if (formatTag != FORMAT_XBOX_ADPCM) {
        const uint64_t a = uint64_t{base} + uint64_t{frame} * blockAlign;
        if (bitsPerSample == 8) {
            if (!Inside(readable, a + channel, 1)) {
                return 0.0f;
            }
            return (static_cast<int32_t>(readable.bytes[a - readable.first + channel]) - 128) /
                   128.0f;
        }
        if (!Inside(readable, a + 2ull * channel, 2)) {
            return 0.0f;
        }
        int16_t value;
        std::memcpy(&value, readable.bytes + (a - readable.first) + 2ull * channel, 2);
        return value / 32768.0f;
    }
    const uint64_t block_bytes = uint64_t{ADPCM_BLOCK_BYTES} * channels;
    const uint64_t tag = uint64_t{base} + uint64_t{frame / ADPCM_BLOCK_FRAMES} * block_bytes;
    uint32_t slot;
    if (static_cast<int64_t>(tag) == decodeTags[0]) {
        slot = 0;
    } else if (static_cast<int64_t>(tag) == decodeTags[1]) {
        slot = 1;
    } else {
        if (!Inside(readable, tag, block_bytes)) {
            return 0.0f;
        }
        slot = 1u - decodeSlot;
        DecodeBlock(readable.bytes + (tag - readable.first), channels, decodedBlocks[slot]);
        decodeTags[slot] = static_cast<int64_t>(tag);
    }
    decodeSlot = static_cast<uint8_t>(slot);
    const uint32_t kept = std::min<uint32_t>(channels, MIX_CHANNELS);
    if (channel >= kept) {
        return 0.0f;
    }
    return decodedBlocks[slot][(frame % ADPCM_BLOCK_FRAMES) * kept + channel] / 32768.0f;
}

} // namespace dsound
