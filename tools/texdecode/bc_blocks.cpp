/*
 * Expands block-compressed textures to four-byte texels on the CPU. decodeBcBlocks visits the
 * blocks row by row and decodes each into one 64-byte scratch block, from which the texels inside
 * the picture are copied out. The colour pass fills all four channels of the scratch block; for
 * kinds 2 and 3 an alpha pass then replaces each fourth byte, so it has to run second.
 */
#include "tools/texdecode/bc_blocks.h"

#include <array>
#include <cstring>

namespace {

struct Rgb {
    int r, g, b;
};

// Repeats the top bits in the low ones so that both ends of the range are reached: red 31 gives
// 248 | 7 = 255 and 0 stays 0.
Rgb unpack565(uint16_t c) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t read32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The colour half: 16 texels of B, G, R, A with alpha 255 (or 0 for BC1's transparent index).
void colourBlock(const uint8_t* p, bool bc1, std::array<uint8_t, 64>& out) {
    const uint16_t c0 = read16(p), c1 = read16(p + 2);
    const Rgb a = unpack565(c0), b = unpack565(c1);
    Rgb palette[4] = {a, b, {}, {}};
    bool transparent = false;
    // In BC1 the order of the two endpoints selects the mode: c0 > c1 gives four colours,
    // otherwise three and a transparent index. BC2 and BC3 use four colours whatever the order.
    if (c0 > c1 || !bc1) {
        palette[2] = {(2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3};
        palette[3] = {(a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3};
    } else {
        // palette[3] keeps its zero value here, so a transparent texel is black as well.
        palette[2] = {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
        transparent = true;
    }
    const uint32_t bits = read32(p + 4);
    for (int i = 0; i < 16; ++i) {
        const int index = (bits >> (2 * i)) & 3;
        const Rgb c = palette[index];
        out[i * 4 + 0] = uint8_t(c.b);
        out[i * 4 + 1] = uint8_t(c.g);
        out[i * 4 + 2] = uint8_t(c.r);
        out[i * 4 + 3] = (transparent && index == 3) ? 0 : 255;
    }
}

void explicitAlpha(const uint8_t* p, std::array<uint8_t, 64>& out) {
    for (int i = 0; i < 16; ++i) {
        // The even texel takes the low nibble of its byte. Multiplying by 17 spreads 0..15 over
        // 0..255: 15 * 17 = 255.
        const int v = (p[i / 2] >> (4 * (i & 1))) & 15;
        out[i * 4 + 3] = uint8_t(v * 17);
    }
}

void interpolatedAlpha(const uint8_t* p, std::array<uint8_t, 64>& out) {
    const int a0 = p[0], a1 = p[1];
    int values[8] = {a0, a1};
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) {
            // The weights slide from a0 to a1: i = 1 gives (6 * a0 + a1) / 7 in values[2].
            values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; ++i) {
            values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        values[6] = 0;
        values[7] = 255;
    }
    // Six bytes hold sixteen three-bit indices, some of which cross a byte boundary, so they are
    // gathered into one integer first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= uint64_t{p[2 + i]} << (8 * i);
    }
    for (int i = 0; i < 16; ++i) {
        out[i * 4 + 3] = uint8_t(values[(bits >> (3 * i)) & 7]);
    }
}

} // namespace

std::vector<uint8_t> decodeBcBlocks(const uint8_t* blocks, uint32_t row_pitch, uint32_t width,
                                    uint32_t height, uint32_t kind) {
    std::vector<uint8_t> texels(uint64_t{width} * height * 4);
    const uint32_t block_bytes = kind == 1 ? 8 : 16;
    std::array<uint8_t, 64> block{};
    for (uint32_t by = 0; by * 4 < height; ++by) {
        for (uint32_t bx = 0; bx * 4 < width; ++bx) {
            const uint8_t* p = blocks + uint64_t{by} * row_pitch + uint64_t{bx} * block_bytes;
            if (kind == 1) {
                colourBlock(p, true, block);
            } else {
                colourBlock(p + 8, false, block);
                if (kind == 2) {
                    explicitAlpha(p, block);
                } else {
                    interpolatedAlpha(p, block);
                }
            }
            // Clips blocks that overhang the right or bottom edge: at width 5 the second block
            // supplies one column.
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
                    std::memcpy(&texels[((uint64_t{by} * 4 + y) * width + bx * 4 + x) * 4],
                                &block[(y * 4 + x) * 4], 4);
                }
            }
        }
    }
    return texels;
}
