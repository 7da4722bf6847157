#pragma once

// Xbox ADPCM: IMA ADPCM in fixed blocks of 36 bytes per channel and 64 frames. A block holds per
// channel a 4-byte header {first sample, step index, 0}, then 8 groups of 4 bytes per channel,
// interleaved by channel, low nibble first. The 64th code only carries the state into the next
// block, whose header sets the next frame exactly.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace formats::adpcm {

inline constexpr uint16_t FORMAT_TAG = 0x0069;
inline constexpr uint32_t BLOCK_BYTES = 36; // per channel
inline constexpr uint32_t BLOCK_FRAMES = 64;
inline constexpr int32_t MAX_STEP_INDEX = 88;

inline constexpr std::array<int32_t, 89> STEP_TABLE = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::array<int32_t, 16> INDEX_TABLE = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                        -1, -1, -1, -1, 2, 4, 6, 8};

// One channel's running state.
struct Channel {
    int32_t predictor = 0;
    int32_t index = 0;
};

// One step with a 4-bit code: the new predictor, clamped to 16 bits.
inline int32_t Step(Channel& c, uint32_t code) {
    const int32_t step = STEP_TABLE[static_cast<size_t>(c.index)];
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
    c.predictor = std::clamp((code & 8) ? c.predictor - diff : c.predictor + diff, -32768, 32767);
    c.index = std::clamp(c.index + INDEX_TABLE[code & 15], 0, MAX_STEP_INDEX);
    return c.predictor;
}

// The standard IMA quantiser: the code that moves the predictor towards `target`, applied.
inline uint32_t EncodeStep(Channel& c, int32_t target) {
    const int32_t step = STEP_TABLE[static_cast<size_t>(c.index)];
    const int32_t d = target - c.predictor;
    uint32_t code = 0;
    int32_t a = d;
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
    Step(c, code);
    return code;
}

// Decodes one block of `channels` interleaved channels into `rows` rows (at most 65: the header
// sample, then the result of each code) of the first `kept` channels.
void DecodeBlock(const uint8_t* block, uint32_t channels, uint32_t kept, uint32_t rows,
                 int16_t* out);

// Encodes the whole 64-frame blocks of interleaved pcm; frames after the last whole block are
// dropped. Each block's header holds its first sample; the step index carries on.
std::vector<uint8_t> Encode(std::span<const int16_t> pcm, uint32_t channels);

} // namespace formats::adpcm
