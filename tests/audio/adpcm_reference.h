#pragma once

// An Xbox ADPCM encoder for test data and a decoder written apart from the runtime's, both
// following the format: per channel a 4-byte header {sample, step index, 0}, then 8 groups of 4
// bytes per channel, low nibble first.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace audiotest {

inline int32_t AdpcmStep(int32_t index) {
    static const int32_t steps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    return steps[index];
}

// One channel's 65 values of a block: the header sample, then the result of each code.
inline std::vector<int32_t> DecodeChannel(const uint8_t* block, uint32_t channels, uint32_t c) {
    const uint8_t* header = block + 4 * c;
    int32_t value = static_cast<int16_t>(header[0] | header[1] << 8);
    int32_t index = header[2] > 88 ? 88 : header[2];
    std::vector<int32_t> out{value};
    for (uint32_t n = 0; n < 64; ++n) {
        const uint32_t group = n / 8;
        const uint8_t byte = block[4 * channels + 4 * (group * channels + c) + (n % 8) / 2];
        const uint32_t code = n % 2 == 0 ? byte & 15u : byte >> 4u;
        const int32_t step = AdpcmStep(index);
        int32_t diff = step >> 3;
        const uint32_t bits[3] = {4, 2, 1};
        for (uint32_t k = 0; k < 3; ++k) {
            if (code & bits[k]) {
                diff += step >> k;
            }
        }
        value += (code & 8) ? -diff : diff;
        value = std::max(-32768, std::min(32767, value));
        const int32_t moves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index = std::max(0, std::min(88, index + moves[code & 7]));
        out.push_back(value);
    }
    return out;
}

// Pseudo-random codes after the given header samples: enough to make every block differ.
inline std::vector<uint8_t> NoiseBlocks(uint32_t blocks, uint32_t channels, uint32_t seed) {
    std::vector<uint8_t> bytes(size_t{36} * channels * blocks);
    uint32_t state = seed;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = bytes.data() + size_t{36} * channels * b;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto sample = static_cast<int16_t>(1000 * (b + 1) * (c % 2 ? -1 : 1));
            block[4 * c] = static_cast<uint8_t>(sample & 0xFF);
            block[4 * c + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
            block[4 * c + 2] = static_cast<uint8_t>((b * 7 + c * 3) % 60);
            block[4 * c + 3] = 0;
        }
        for (uint32_t k = 4 * channels; k < 36 * channels; ++k) {
            state = state * 1664525u + 1013904223u;
            block[k] = static_cast<uint8_t>(state >> 24);
        }
    }
    return bytes;
}

} // namespace audiotest
