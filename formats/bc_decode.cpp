/*
 * Turns compressed 4x4 blocks into B8G8R8A8 texels, one block at a time. DecodeBcBlocks walks the
 * block grid, has DecodeBcBlock fill a 64-byte scratch block, and copies the part that lies inside
 * the image. For BC2 and BC3 the colour half is decoded first and writes alpha 255 everywhere,
 * then the alpha half replaces it, so that order must stay.
 */
#include "formats/bc_decode.h"

#include <cstring>

#include "formats/byte_order.h"

namespace formats::texture {
namespace {

struct Rgb {
    int r, g, b;
};

Rgb Unpack565(uint16_t c) {
    // The Expand functions mask their input, so the higher channels left by the shifts do no harm:
    // 0x07E0 gives r 0, g 255, b 0.
    return {Expand5(c >> 11), Expand6(c >> 5), Expand5(c)};
}

Rgb Mix(const Rgb& x, int wx, const Rgb& y, int wy, int d) {
    // The weights add up to d, so results stay within 0 to 255; division truncates, as in (2 * 255
    // + 0) / 3 = 170.
    return {(wx * x.r + wy * y.r) / d, (wx * x.g + wy * y.g) / d, (wx * x.b + wy * y.b) / d};
}

// The colour half. BC1 with c0 <= c1 has three colours and transparent black at index 3.
void ColourBlock(const uint8_t* p, bool bc1, uint8_t* out) {
    const uint16_t c0 = LoadU16(p);
    const uint16_t c1 = LoadU16(p + 2);
    const Rgb a = Unpack565(c0);
    const Rgb b = Unpack565(c1);
    Rgb palette[4] = {a, b, {}, {}};
    bool transparent = false;
    // The order of c0 and c1 selects the mode in BC1 only; BC2 and BC3 have four colours either
    // way.
    if (c0 > c1 || !bc1) {
        palette[2] = Mix(a, 2, b, 1, 3);
        palette[3] = Mix(a, 1, b, 2, 3);
    } else {
        palette[2] = Mix(a, 1, b, 1, 2);
        transparent = true;
    }
    const uint32_t bits = LoadU32(p + 4);
    for (int i = 0; i < 16; ++i) {
        const uint32_t index = (bits >> (2 * i)) & 3;
        const Rgb& c = palette[index];
        out[i * 4 + 0] = static_cast<uint8_t>(c.b);
        out[i * 4 + 1] = static_cast<uint8_t>(c.g);
        out[i * 4 + 2] = static_cast<uint8_t>(c.r);
        out[i * 4 + 3] = (transparent && index == 3) ? 0 : 255;
    }
}

void ExplicitAlpha(const uint8_t* p, uint8_t* out) {
    for (int i = 0; i < 16; ++i) {
        // Each byte holds two texels, the low nibble first: 0xF0 gives texel 0 alpha 0 and texel 1
        // alpha 255.
        out[i * 4 + 3] = Expand4(p[i / 2] >> (4 * (i & 1)));
    }
}

void InterpolatedAlpha(const uint8_t* p, uint8_t* out) {
    const int a0 = p[0];
    const int a1 = p[1];
    int values[8] = {a0, a1};
    // With a0 = 255 and a1 = 0, values[2] is 6 * 255 / 7 = 218. With the two swapped, it is 255 /
    // 5 = 51, and the last two entries are fixed at 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) {
            values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; ++i) {
            values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        values[6] = 0;
        values[7] = 255;
    }
    // The 3-bit indices cross byte borders, texel 2 using bits 6 to 8, so all 48 bits are gathered
    // first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= uint64_t{p[2 + i]} << (8 * i);
    }
    for (int i = 0; i < 16; ++i) {
        out[i * 4 + 3] = static_cast<uint8_t>(values[(bits >> (3 * i)) & 7]);
    }
}

} // namespace

void DecodeBcBlock(const uint8_t* block, BcKind kind, uint8_t* texels) {
    if (kind == BcKind::Bc1) {
        ColourBlock(block, true, texels);
        return;
    }
    ColourBlock(block + 8, false, texels);
    if (kind == BcKind::Bc2) {
        ExplicitAlpha(block, texels);
    } else {
        InterpolatedAlpha(block, texels);
    }
}

std::vector<uint8_t> DecodeBcBlocks(const uint8_t* blocks, uint64_t row_pitch, uint32_t width,
                                    uint32_t height, BcKind kind) {
    std::vector<uint8_t> texels(uint64_t{width} * height * 4);
    const uint32_t block_bytes = BcBlockBytes(kind);
    uint8_t block[64];
    for (uint32_t by = 0; uint64_t{by} * 4 < height; ++by) {
        for (uint32_t bx = 0; uint64_t{bx} * 4 < width; ++bx) {
            DecodeBcBlock(blocks + by * row_pitch + uint64_t{bx} * block_bytes, kind, block);
            // Blocks at the right and bottom edges are clipped: at width 5, the second block gives
            // only its first column.
            for (uint32_t y = 0; y < 4 && uint64_t{by} * 4 + y < height; ++y) {
                for (uint32_t x = 0; x < 4 && uint64_t{bx} * 4 + x < width; ++x) {
                    std::memcpy(
                        &texels[((uint64_t{by} * 4 + y) * width + uint64_t{bx} * 4 + x) * 4],
                        &block[(y * 4 + x) * 4], 4);
                }
            }
        }
    }
    return texels;
}

} // namespace formats::texture
