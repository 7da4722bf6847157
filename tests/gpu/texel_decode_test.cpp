/*
 * Feeds small hand-made textures to DecodeTexels and compares the bytes it returns. Swizzled and
 * Linear build the descriptors, and Decode wraps the call for cases that must succeed, while the
 * refusal and cube tests call DecodeTexels directly. Colour texels come back as four bytes in the
 * order blue, green, red, alpha, depth texels as one float, and compressed blocks as they were.
 * The swizzle functions serve as a second opinion on where palette texels belong.
 */
#include "runtime/gpu/texel_decode.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/gpu/swizzle.h"

namespace gpu {
namespace {

using Bytes = std::vector<uint8_t>;

// Describes a tightly packed texture, with a pitch of width times texel size. The linear flag
// follows the format's table row, so a code that is neither swizzled nor compressed still comes
// out linear here.
TextureDesc Swizzled(uint32_t code, uint32_t w, uint32_t h, uint32_t levels = 1) {
    TextureDesc d;
    d.format = code;
    d.width = w;
    d.height = h;
    d.depth = 1;
    d.levels = levels;
    d.pitch = w * GetFormatInfo(code).bitsPerPixel / 8;
    d.linear = !GetFormatInfo(code).swizzled && !GetFormatInfo(code).compressed;
    return d;
}

// Forces the linear flag and a chosen pitch. The default of 64 means a source needs 64 bytes a
// row, even for a single texel.
TextureDesc Linear(uint32_t code, uint32_t w, uint32_t h, uint32_t pitch = 64) {
    TextureDesc d = Swizzled(code, w, h);
    d.pitch = pitch;
    d.linear = true;
    return d;
}

// Decodes face 0 and expects success. A failure is reported but does not stop the test, and the
// output then goes on to the caller's own comparison.
Bytes Decode(const TextureDesc& desc, const Bytes& source, const uint32_t* palette = nullptr,
             uint32_t level = 0, uint32_t* pitch_out = nullptr) {
    Bytes out;
    uint32_t pitch = 0;
    EXPECT_TRUE(DecodeTexels(desc, level, 0, source, palette, out, pitch));
    if (pitch_out) {
        *pitch_out = pitch;
    }
    return out;
}

TEST(TexelDecode, OneTexelOfEachRule) {
    struct Case {
        uint32_t code;
        Bytes source;
        Bytes bgra;
    };
    // Narrow channels widen by repeating their top bits. For 0x02 the bytes 04 41 are the word
    // 0x4104: red 16 gives 16 << 3 | 16 >> 2 = 0x84, green 8 gives 0x42, blue 4 gives 0x21, and
    // the clear top bit gives alpha 0.
    const Case cases[] = {
        {0x00, {0x40}, {0x40, 0x40, 0x40, 0xFF}},          // L8
        {0x13, {0x40}, {0x40, 0x40, 0x40, 0xFF}},          // LIN_L8
        {0x01, {0x40}, {0x40, 0x40, 0x40, 0x40}},          // AL8
        {0x1A, {0x40, 0x80}, {0x40, 0x40, 0x40, 0x80}},    // A8L8
        {0x19, {0x40}, {0xFF, 0xFF, 0xFF, 0x40}},          // A8
        {0x32, {0x12, 0x34}, {0x34, 0x34, 0x34, 0xFF}},    // L16
        {0x02, {0x04, 0x41}, {0x21, 0x42, 0x84, 0x00}},    // A1R5G5B5, alpha clear
        {0x10, {0x04, 0xC1}, {0x21, 0x42, 0x84, 0xFF}},    // LIN_A1R5G5B5
        {0x03, {0x04, 0x41}, {0x21, 0x42, 0x84, 0xFF}},    // X1R5G5B5
        {0x05, {0x01, 0xFC}, {0x08, 0x82, 0xFF, 0xFF}},    // R5G6B5
        {0x11, {0x01, 0xFC}, {0x08, 0x82, 0xFF, 0xFF}},    // LIN_R5G6B5
        {0x04, {0x34, 0x12}, {0x44, 0x33, 0x22, 0x11}},    // A4R4G4B4
        {0x39, {0x34, 0x12}, {0x33, 0x22, 0x11, 0x44}},    // R4G4B4A4
        {0x38, {0x09, 0x82}, {0x21, 0x42, 0x84, 0xFF}},    // R5G5B5A1
        {0x3D, {0x08, 0x82}, {0x21, 0x42, 0x84, 0x00}},    // LIN_R5G5B5A1
        {0x27, {0x04, 0x81}, {0x82, 0x42, 0x21, 0xFF}},    // L6V5U5
        {0x06, {1, 2, 3, 4}, {1, 2, 3, 4}},                // A8R8G8B8
        {0x07, {1, 2, 3, 4}, {1, 2, 3, 0xFF}},             // X8R8G8B8
        {0x1E, {1, 2, 3, 4}, {1, 2, 3, 0xFF}},             // LIN_X8R8G8B8
        {0x3A, {1, 2, 3, 4}, {3, 2, 1, 4}},                // A8B8G8R8
        {0x3B, {1, 2, 3, 4}, {4, 3, 2, 1}},                // B8G8R8A8
        {0x3C, {1, 2, 3, 4}, {2, 3, 4, 1}},                // R8G8B8A8
        {0x41, {1, 2, 3, 4}, {2, 3, 4, 1}},                // LIN_R8G8B8A8
        {0x29, {1, 2}, {1, 1, 2, 2}},                      // R8B8
        {0x28, {1, 2}, {1, 2, 1, 2}},                      // V8U8 (unsigned)
        {0x33, {1, 2, 3, 4}, {0, 4, 2, 0xFF}},             // V16U16
        {0x0B, {7}, {7, 7, 7, 0xFF}},                      // P8 without a palette
        {0x08, {0x40, 1, 2, 3}, {0x40, 0x40, 0x40, 0xFF}}, // unknown: 32-bit grey
    };
    for (const Case& c : cases) {
        const FormatInfo& info = GetFormatInfo(c.code);
        const TextureDesc desc = info.swizzled ? Swizzled(c.code, 1, 1) : Linear(c.code, 1, 1, 64);
        Bytes source = c.source;
        // A linear source is padded to its whole 64-byte row. A swizzled one stays exactly one
        // texel long, so reading past the texel would be refused.
        source.resize(desc.linear ? 64 : source.size());
        EXPECT_EQ(Decode(desc, source), c.bgra) << std::hex << c.code;
    }
}

TEST(TexelDecode, PaletteEntriesAreCopiedAsTheyAre) {
    uint32_t palette[256] = {};
    // Four different bytes, so any reordering of the entry's channels would show.
    palette[7] = 0x11223344;
    const Bytes out = Decode(Swizzled(0x0B, 1, 1), {7}, palette);
    uint32_t texel;
    std::memcpy(&texel, out.data(), 4);
    EXPECT_EQ(texel, 0x11223344u);
}

TEST(TexelDecode, PaletteTexelsLandWhereTheSwizzleSaysAtEverySize) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) {
        // All 256 entries differ, so a matching colour proves that the right index was looked up.
        palette[i] = 0xA0000000u | i * 0x010203u;
    }
    const struct {
        uint32_t w, h, d;
    } sizes[] = {{4, 4, 1}, {16, 8, 1}, {8, 32, 1}, {64, 64, 1}, {2, 8, 1}, {8, 2, 1}, {4, 4, 2}};
    for (const auto& size : sizes) {
        TextureDesc desc = Swizzled(0x0B, size.w, size.h);
        desc.depth = size.d;
        Bytes source(size_t{size.w} * size.h * size.d);
        for (size_t i = 0; i < source.size(); ++i) {
            // Since 7 is odd, 256 texels in a row take 256 different values. Adding i >> 8 shifts
            // the pattern for each further 256, so texels that far apart differ too.
            source[i] = uint8_t(i * 7 + (i >> 8));
        }
        const Bytes out = Decode(desc, source, palette);
        const SwizzleMasks masks = MakeSwizzleMasks(size.w, size.h, size.d);
        for (uint32_t z = 0; z < size.d; ++z) {
            for (uint32_t y = 0; y < size.h; ++y) {
                for (uint32_t x = 0; x < size.w; ++x) {
                    uint32_t texel;
                    // The output is row-major with the slices of a volume one after another,
                    // whatever order the source had.
                    std::memcpy(&texel, &out[((size_t{z} * size.h + y) * size.w + x) * 4], 4);
                    ASSERT_EQ(texel, palette[source[SwizzledIndex(masks, x, y, z)]])
                        << size.w << "x" << size.h << "x" << size.d << " at " << x << "," << y
                        << "," << z;
                }
            }
        }
    }
}

TEST(TexelDecode, SwizzledTexelsLandInRowOrder) {
    // Each source texel holds its own index; texel (3, 2) of a 4x4 is index 13.
    Bytes source(64);
    for (uint32_t i = 0; i < 16; ++i) {
        source[i * 4] = uint8_t(i);
    }
    uint32_t pitch = 0;
    const Bytes out = Decode(Swizzled(0x06, 4, 4), source, nullptr, 0, &pitch);
    EXPECT_EQ(pitch, 16u);
    // In a 4x4 texture x fills bits 0 and 2 and y fills bits 1 and 3. So x = 3 gives 5, y = 2
    // gives 8, and the sum is 13.
    EXPECT_EQ(out[(2 * 4 + 3) * 4], 13);
    EXPECT_EQ(out[(0 * 4 + 1) * 4], 1);
    EXPECT_EQ(out[(1 * 4 + 0) * 4], 2);

    // An 8x2 texture: (5, 1) is index 11.
    Bytes wide(16);
    for (uint32_t i = 0; i < 16; ++i) {
        wide[i] = uint8_t(i);
    }
    const Bytes grey = Decode(Swizzled(0x00, 8, 2), wide);
    // With only two rows y has just bit 1, and x takes bits 0, 2 and 3. So x = 5 gives 9, y = 1
    // gives 2, and the sum is 11.
    EXPECT_EQ(grey[(1 * 8 + 5) * 4], 11);
}

TEST(TexelDecode, BlocksAreCopiedUnchanged) {
    Bytes source(16);
    for (uint32_t i = 0; i < 16; ++i) {
        source[i] = uint8_t(0xA0 + i);
    }
    // Both levels, 2x2 and 1x1, are smaller than a block yet take a whole 8-byte one. Level 1
    // therefore starts at byte 8.
    const TextureDesc dxt1 = Swizzled(0x0C, 2, 2, 2);
    uint32_t pitch = 0;
    EXPECT_EQ(Decode(dxt1, source, nullptr, 0, &pitch), Bytes(source.begin(), source.begin() + 8));
    EXPECT_EQ(pitch, 8u);
    EXPECT_EQ(Decode(dxt1, source, nullptr, 1, &pitch), Bytes(source.begin() + 8, source.end()));
    EXPECT_EQ(pitch, 8u);

    // DXT5 8x4: two 16-byte blocks in one row.
    Bytes blocks(32, 0x5A);
    const Bytes out = Decode(Swizzled(0x0F, 8, 4), blocks, nullptr, 0, &pitch);
    EXPECT_EQ(out.size(), 32u);
    // For compressed formats the pitch is the size of one row of blocks, here 2 x 16 bytes.
    EXPECT_EQ(pitch, 32u);
}

TEST(TexelDecode, YuvPairsAtAnOddWidth) {
    // Y0 U Y1 V | Y2 U Y3 V: black, white, then a red-orange pixel; the fourth is not written.
    Bytes yuy2 = {16, 128, 235, 128, 128, 0, 99, 255};
    yuy2.resize(64);
    // Luma 16 is black and 235 is white. The third pixel has Y 128, U 0 and V 255: blue falls
    // below 0 and red rises above 255, so both are clamped, and green ends at 77. Y3, the 99,
    // belongs to the fourth pixel.
    const Bytes expected = {0, 0, 0, 255, 255, 255, 255, 255, 0, 77, 255, 255};
    EXPECT_EQ(Decode(Linear(0x24, 3, 1), yuy2), expected);

    // The same two pairs with luma and chroma bytes exchanged, so the result must be identical.
    Bytes uyvy = {128, 16, 128, 235, 0, 128, 255, 99};
    uyvy.resize(64);
    EXPECT_EQ(Decode(Linear(0x25, 3, 1), uyvy), expected);
}

TEST(TexelDecode, DepthBecomesFloats) {
    struct Case {
        uint32_t code;
        Bytes word;
        float value;
    };
    // In the 24-bit formats the low byte is not depth. The bytes 12 00 00 80 are the word
    // 0x80000012, whose upper 24 bits are 0x800000, and the 0x12 must leave no trace in the value.
    const Case cases[] = {
        {0x2E, {0x00, 0xFF, 0xFF, 0xFF}, 1.0f}, // LIN_D24S8
        {0x2A, {0x00, 0x00, 0x00, 0x00}, 0.0f}, // D24S8
        {0x2E, {0x12, 0x00, 0x00, 0x80}, float(0x800000) / 16777215.0f},
        {0x2F, {0x00, 0x00, 0x00, 0x7F}, 1.0f},    // LIN_F24S8
        {0x30, {0xFF, 0xFF}, 1.0f},                // LIN_D16
        {0x2C, {0x00, 0x80}, 32768.0f / 65535.0f}, // D16
        {0x31, {0xFF, 0xFF}, 1.0f},                // LIN_F16
    };
    for (const Case& c : cases) {
        const FormatInfo& info = GetFormatInfo(c.code);
        const TextureDesc desc = info.swizzled ? Swizzled(c.code, 1, 1) : Linear(c.code, 1, 1);
        // A swizzled source ends with its texel: a 16-bit texel is read as two bytes only.
        Bytes source = c.word;
        if (desc.linear) {
            source.resize(64);
        }
        const Bytes out = Decode(desc, source);
        ASSERT_EQ(out.size(), 4u);
        float value;
        std::memcpy(&value, out.data(), 4);
        EXPECT_FLOAT_EQ(value, c.value) << std::hex << c.code;
    }
}

TEST(TexelDecode, RefusesLevelsOutsideTheSource) {
    // Filled with leftovers on purpose: a refusal has to empty the output and zero the pitch, not
    // leave old values in place.
    Bytes out(5, 1);
    uint32_t pitch = 9;
    const TextureDesc argb = Swizzled(0x06, 4, 4);
    EXPECT_FALSE(DecodeTexels(argb, 0, 0, Bytes(63), nullptr, out, pitch));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pitch, 0u);

    // A linear surface whose pitch is narrower than its rows reads past height * pitch.
    const TextureDesc narrow = Linear(0x12, 32, 2, 64);
    // A row is 32 x 4 = 128 bytes and the second starts at byte 64, so the last byte read is at
    // 191. That makes 128 bytes too few and 192 just enough.
    EXPECT_FALSE(DecodeTexels(narrow, 0, 0, Bytes(128), nullptr, out, pitch));
    EXPECT_TRUE(DecodeTexels(narrow, 0, 0, Bytes(192), nullptr, out, pitch));

    // Blocks: a mip level past the end of the data.
    const TextureDesc dxt1 = Swizzled(0x0C, 8, 8, 2);
    // Level 0 is four blocks, 32 bytes, and level 1 is one more block of 8. The data must reach 40
    // bytes.
    EXPECT_FALSE(DecodeTexels(dxt1, 1, 0, Bytes(32), nullptr, out, pitch));
    EXPECT_TRUE(DecodeTexels(dxt1, 1, 0, Bytes(40), nullptr, out, pitch));
}

TEST(TexelDecode, CubeFacesStartAtRoundedFaceSizes) {
    TextureDesc cube = Swizzled(0x00, 16, 8, 3); // 168 bytes a face
    cube.cube = true;
    // Levels of 128, 32 and 8 bytes make 168, which is rounded up to 256 for the start of the next
    // face. Level 1 then lies 128 bytes into its face.
    EXPECT_EQ(LevelSourceRange(cube, 0, 1).begin, 256u);
    EXPECT_EQ(LevelSourceRange(cube, 1, 5).begin, 5 * 256u + 128);
    Bytes source(1536);
    // The first byte of face 1. Texel (0, 0) has swizzled index 0, so it must appear as the first
    // output byte.
    source[256] = 9;
    Bytes out;
    uint32_t pitch = 0;
    ASSERT_TRUE(DecodeTexels(cube, 0, 1, source, nullptr, out, pitch));
    EXPECT_EQ(out[0], 9);
}

} // namespace
} // namespace gpu
