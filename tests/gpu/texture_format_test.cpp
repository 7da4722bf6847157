/*
 * Checks how texture headers are read and how large the textures they describe are. FormatWord
 * packs a format word, Decode runs it through DecodeHeaderWords, and the tests look at the
 * resulting descriptor or pass it on to the size functions. The remaining tests cover the format
 * table, the choice of frame buffer formats, and the bit masks that turn texel coordinates into
 * swizzled addresses.
 */
#include "runtime/gpu/texture_format.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/gpu/swizzle.h"

namespace gpu {
namespace {

constexpr uint32_t TEXTURE = 0x00040001;

// Sizes are given as powers of two. Bit 2 marks a cube, bits 4 to 7 hold the number of dimensions
// (3 once log_d is not 0, else 2), the code starts at bit 8, the levels at bit 16, and the log2
// sizes at bits 20, 24 and 28.
uint32_t FormatWord(uint32_t code, uint32_t log_w, uint32_t log_h, uint32_t levels = 1,
                    bool cube = false, uint32_t log_d = 0) {
    return (cube ? 4u : 0u) | (log_d != 0 ? 0x30u : 0x20u) | code << 8 | levels << 16 |
           log_w << 20 | log_h << 24 | log_d << 28;
}

// Word 1 holds 0x1000, but the address passed beside the words is 0x80001000, and that one must
// end up in the descriptor.
TextureDesc Decode(uint32_t format_word, uint32_t size = 0, uint32_t common = TEXTURE) {
    const uint32_t words[5] = {common, 0x1000, 0, format_word, size};
    TextureDesc desc;
    EXPECT_TRUE(DecodeHeaderWords(words, 0x80001000, desc));
    return desc;
}

TEST(Formats, TableRowsAndTheUnknownRow) {
    struct Case {
        uint32_t code;
        const char* name;
        uint32_t bits;
        bool swizzled, compressed, depth;
        uint32_t host;
    };
    // Codes without a row of their own, both in a gap (0x08) and past the end (0x42, 0xFF), share
    // one 32-bit row.
    const Case cases[] = {
        {0x00, "L8", 8, true, false, false, 0},
        {0x0B, "P8", 8, true, false, false, 0},
        {0x0C, "DXT1", 8, false, true, false, 1},
        {0x0E, "DXT3", 16, false, true, false, 2},
        {0x0F, "DXT5", 16, false, true, false, 3},
        {0x12, "LIN_A8R8G8B8", 32, false, false, false, 0},
        {0x2C, "D16", 16, true, false, true, 4},
        {0x31, "LIN_F16", 16, false, false, true, 4},
        {0x41, "LIN_R8G8B8A8", 32, false, false, false, 0},
        {0x08, "unknown", 32, false, false, false, 6},
        {0x42, "unknown", 32, false, false, false, 6},
        {0xFF, "unknown", 32, false, false, false, 6},
    };
    for (const Case& c : cases) {
        const FormatInfo& f = GetFormatInfo(c.code);
        EXPECT_STREQ(f.name, c.name) << c.code;
        EXPECT_EQ(f.bitsPerPixel, c.bits) << c.code;
        EXPECT_EQ(f.swizzled, c.swizzled) << c.code;
        EXPECT_EQ(f.compressed, c.compressed) << c.code;
        EXPECT_EQ(f.depth, c.depth) << c.code;
        EXPECT_EQ(f.hostKind, c.host) << c.code;
    }
    // Pins the number of named rows, so a row lost or added by accident shows even when no case
    // above names it.
    int known = 0;
    for (uint32_t code = 0; code < 256; ++code) {
        known += std::strcmp(GetFormatInfo(code).name, "unknown") != 0;
    }
    EXPECT_EQ(known, 54);
}

TEST(Formats, HeaderDecoding) {
    // A linear surface: 640x480, pitch 14 x 64; its mip field is ignored.
    const uint32_t size = 639 | 479 << 12 | 13u << 24;
    TextureDesc linear = Decode(FormatWord(0x12, 0, 0, 5), size);
    EXPECT_EQ(linear.width, 640u);
    EXPECT_EQ(linear.height, 480u);
    // The size word stores pitch / 64 - 1, so 13 stands for 14 x 64 = 896.
    EXPECT_EQ(linear.pitch, 896u);
    EXPECT_EQ(linear.levels, 1u);
    EXPECT_TRUE(linear.linear);
    EXPECT_EQ(linear.data, 0x80001000u);

    // Without a size word the logs count: 2^8 = 256 by 2^6 = 64, with a pitch of 256 x 4 = 1024.
    TextureDesc swizzled = Decode(FormatWord(0x06, 8, 6, 0));
    EXPECT_EQ(swizzled.width, 256u);
    EXPECT_EQ(swizzled.height, 64u);
    EXPECT_EQ(swizzled.levels, 1u); // mip field 0 counts as one
    EXPECT_EQ(swizzled.pitch, 1024u);
    EXPECT_FALSE(swizzled.linear);
    EXPECT_EQ(swizzled.depth, 1u);

    TextureDesc volume = Decode(FormatWord(0x06, 4, 4, 1, false, 3));
    EXPECT_EQ(volume.depth, 8u);
    EXPECT_TRUE(Decode(FormatWord(0x06, 4, 4, 1, true)).cube);
    // A non-swizzled code without a size word is linear at its own pitch.
    EXPECT_TRUE(Decode(FormatWord(0x12, 5, 2)).linear);
    // A compressed code is not swizzled either, yet it must not be taken for linear.
    EXPECT_FALSE(Decode(FormatWord(0x0C, 5, 2)).linear);
    // Surfaces (type 5) decode too; other resource types do not.
    Decode(FormatWord(0x06, 2, 2), 0, 0x00050001);
    // The 77 shows that a refused header leaves the descriptor's width alone.
    TextureDesc untouched;
    untouched.width = 77;
    const uint32_t buffer_words[5] = {0x00010001, 0, 0, FormatWord(0x06, 2, 2), 0};
    EXPECT_FALSE(DecodeHeaderWords(buffer_words, 0, untouched));
    EXPECT_EQ(untouched.width, 77u);
}

TEST(Formats, SizesOfLevelsFacesAndTextures) {
    TextureDesc dxt1 = Decode(FormatWord(0x0C, 1, 1, 2));
    EXPECT_EQ(LevelByteSize(dxt1, 0), 8u); // 2x2 is one block
    EXPECT_EQ(LevelByteSize(dxt1, 1), 8u);
    EXPECT_EQ(MipChainOffset(dxt1, 1), 8u);

    // 8x4 A8R8G8B8 with levels 8x4, 4x2, 2x1, 1x1: 128 + 32 + 8 + 4 = 172 bytes.
    TextureDesc argb = Decode(FormatWord(0x06, 3, 2, 4));
    EXPECT_EQ(MipChainOffset(argb, 4), 172u);
    // Only the distance between faces is rounded: 172 becomes 256 here, while the size of this
    // texture, which is no cube, stays 172.
    EXPECT_EQ(FaceByteSize(argb), 256u);
    EXPECT_EQ(TextureByteSize(argb), 172u);

    // A cube whose chain is between 129 and 256 bytes: faces 256 apart, 1536 in all.
    TextureDesc l8cube = Decode(FormatWord(0x00, 4, 3, 3, true)); // 128 + 32 + 8 = 168
    EXPECT_EQ(FaceByteSize(l8cube), 256u);
    EXPECT_EQ(TextureByteSize(l8cube), 1536u);

    // 8-bit texels are divided per level: a 1x1 level of L8 is one byte.
    TextureDesc l8 = Decode(FormatWord(0x00, 1, 0, 2));
    // A 2x1 level and a 1x1 level: 2 + 1 = 3 bytes.
    EXPECT_EQ(MipChainOffset(l8, 2), 3u);

    // Sizes do not wrap: the largest swizzled volume is 2^47 bytes.
    TextureDesc huge = Decode(FormatWord(0x06, 15, 15, 1, false, 15));
    // 2^15 texels along each of three axes are 2^45, times 4 bytes.
    EXPECT_EQ(TextureByteSize(huge), uint64_t{1} << 47);

    const uint32_t size = 639 | 479 << 12 | 13u << 24;
    TextureDesc linear = Decode(FormatWord(0x12, 0, 0), size);
    // A linear size follows the pitch and not the width: 640 texels would need 2560 bytes a row,
    // but 896 are counted.
    EXPECT_EQ(LevelByteSize(linear, 0), 480u * 896);
}

TEST(Formats, FrameBufferFormats) {
    // Swizzled codes turn into their linear partners, such as 0x06 into 0x12, and linear codes
    // stay as they are. Codes with no partner here, such as 0x04 or 0x3C, fall back to 0x1E.
    const std::pair<uint32_t, uint32_t> colour[] = {
        {0x02, 0x10}, {0x03, 0x1C}, {0x05, 0x11}, {0x06, 0x12}, {0x07, 0x1E},
        {0x04, 0x1E}, {0x00, 0x1E}, {0x11, 0x11}, {0x12, 0x12}, {0x3C, 0x1E},
    };
    for (auto [in, out] : colour) {
        EXPECT_EQ(FrameBufferColourFormat(in), out) << in;
    }
    // The same idea for depth, where a code that is no depth format, such as 0x06, falls back to
    // 0x2E.
    const std::pair<uint32_t, uint32_t> depth[] = {
        {0x2A, 0x2E}, {0x2B, 0x2F}, {0x2C, 0x30}, {0x2D, 0x31},
        {0x30, 0x30}, {0x2E, 0x2E}, {0x06, 0x2E}, {0x00, 0x2E},
    };
    for (auto [in, out] : depth) {
        EXPECT_EQ(FrameBufferDepthFormat(in), out) << in;
    }
}

TEST(Swizzle, AddressesOfTheEdgeCases) {
    struct Case {
        uint32_t w, h, d, x, y, z;
        uint64_t index;
    };
    // Each axis takes address bits in turn until its size is used up. In the 4x2x2 case x = 2 sets
    // bit 3 and z = 1 sets bit 2, so the index is 8 + 4 = 12.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, 0},  {8, 2, 1, 5, 1, 0, 11}, // masks x = bits 0, 2, 3; y = bit 1
        {4, 4, 1, 3, 2, 0, 13},                         // x = bits 0, 2; y = bits 1, 3
        {4, 4, 1, 1, 0, 0, 1},  {2, 8, 1, 1, 7, 0, 15}, // x = bit 0; y = bits 1, 2, 3
        {2, 8, 1, 0, 4, 0, 8},  {2, 2, 2, 1, 1, 1, 7},  // x, y, z interleaved
        {4, 2, 2, 2, 0, 1, 12},                         // x = bits 0, 3; y = bit 1; z = bit 2
    };
    for (const Case& c : cases) {
        const SwizzleMasks m = MakeSwizzleMasks(c.w, c.h, c.d);
        EXPECT_EQ(SwizzledIndex(m, c.x, c.y, c.z), c.index)
            << c.w << "x" << c.h << "x" << c.d << " (" << c.x << "," << c.y << "," << c.z << ")";
    }
    const SwizzleMasks m = MakeSwizzleMasks(8, 2, 1);
    EXPECT_EQ(m.x, 0b1101u);
    EXPECT_EQ(m.y, 0b0010u);
    std::vector<uint32_t> table;
    // The table holds the spread form of each coordinate below 8. For example, 5 is 0b101, and
    // spread over the mask 0b1101 it becomes 0b1001, which is 9.
    BuildDepositTable(8, m.x, table);
    for (uint32_t v = 0; v < 8; ++v) {
        EXPECT_EQ(table[v], Deposit(v, m.x)) << v;
    }
}

// 256 texels, all below 256 and none twice, means each address is used exactly once.
TEST(Swizzle, EveryTexelOfASquareHasItsOwnAddress) {
    const SwizzleMasks m = MakeSwizzleMasks(16, 16, 1);
    std::vector<bool> seen(256);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint64_t i = SwizzledIndex(m, x, y, 0);
            ASSERT_LT(i, 256u);
            EXPECT_FALSE(seen[i]);
            seen[i] = true;
        }
    }
}

} // namespace
} // namespace gpu
