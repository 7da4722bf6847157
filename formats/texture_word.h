#pragma once

// The texture format word of a texture header: format code, cube flag, dimension count, level
// count and the base-two logarithms of the sides of a swizzled or compressed texture.

#include <cstdint>

namespace formats::texture {

inline constexpr uint32_t FORMAT_DXT1 = 0x0C;
inline constexpr uint32_t FORMAT_DXT3 = 0x0E;
inline constexpr uint32_t FORMAT_DXT5 = 0x0F;

struct FormatWord {
    uint32_t format = 0;
    bool cube = false;
    uint32_t dimensions = 0;
    uint32_t levels = 0; // as stored: 0 also means one level
    uint32_t log_width = 0;
    uint32_t log_height = 0;
    uint32_t log_depth = 0;
};

constexpr FormatWord ReadFormatWord(uint32_t word) {
    return {.format = (word >> 8) & 0xFF,
            .cube = ((word >> 2) & 1) != 0,
            .dimensions = (word >> 4) & 0xF,
            .levels = (word >> 16) & 0xF,
            .log_width = (word >> 20) & 0xF,
            .log_height = (word >> 24) & 0xF,
            .log_depth = word >> 28};
}

} // namespace formats::texture
