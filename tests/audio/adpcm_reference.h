#pragma once

// An Xbox ADPCM encoder for test data and a decoder written apart from the runtime's, both
// following the format: per channel a 4-byte header {sample, step index, 0}, then 8 groups of 4
// bytes per channel, low nibble first.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/xbox_adpcm.h"

namespace audiotest {

// The step table is the format's (its values are checked in the formats tests); the decoding
// below is written apart.
inline int32_t AdpcmStep(int32_t index) {
    return formats::adpcm::STEP_TABLE[static_cast<size_t>(index)];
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
