/*
 * Checks the decoding of BC1, BC2 and BC3 blocks to 8-bit B, G, R, A texels, from the widening of
 * single channels up to whole images, and the splitting of a texture format word into fields.
 * Small helpers build a colour half with a known index pattern, decode one block and pick out a
 * texel. The tests for one block rely on that pattern, while the image test overwrites it to get
 * blocks of a single colour.
 */
#include "formats/bc_decode.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "formats/texture_word.h"

namespace formats::texture {
namespace {

// Bit replication, written as the arithmetic it equals: the value's top bits repeated below it,
// never more than one step from the rounded v * 255 / max.
TEST(BcDecode, ChannelsWidenByBitReplication) {
    for (uint32_t v = 0; v < 16; ++v) {
        EXPECT_EQ(Expand4(v), v * 17) << v;
    }
    for (uint32_t v = 0; v < 32; ++v) {
        EXPECT_EQ(Expand5(v), (v * 33) >> 2) << v;
        // Replication may differ from rounding by one: 3 widens to 99 >> 2 = 24, while (765 + 15)
        // / 31 gives 25.
        EXPECT_NEAR(Expand5(v), (v * 255 + 15) / 31, 1) << v;
    }
    for (uint32_t v = 0; v < 64; ++v) {
        EXPECT_EQ(Expand6(v), (v * 65) >> 4) << v;
        EXPECT_NEAR(Expand6(v), (v * 255 + 31) / 63, 1) << v;
    }
    EXPECT_EQ(Expand5(31), 255);
    EXPECT_EQ(Expand6(63), 255);
}

using Texels = std::array<uint8_t, 64>;

Texels Decode(const std::vector<uint8_t>& block, BcKind kind) {
    Texels out{};
    DecodeBcBlock(block.data(), kind, out.data());
    return out;
}

// A colour half: c0, c1 and the 2-bit indices 0, 1, 2, 3, 0, 1, ...
std::vector<uint8_t> Colour(uint16_t c0, uint16_t c1) {
    // End colours are stored low byte first. 0xE4 is binary 11 10 01 00 and the lowest bits belong
    // to the first texel, so texel i gets index i % 4.
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
}

std::array<uint8_t, 4> Texel(const Texels& t, int i) {
    return {t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]};
}

TEST(BcDecode, ColourPalettes) {
    // c0 = R 16/31, G 32/63, B 8/31 widens to 132, 130, 66; c1 = 0.
    const uint16_t c0 = (16 << 11) | (32 << 5) | 8;
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        BcKind kind;
        std::array<std::array<uint8_t, 4>, 4> bgra; // indices 0..3
    };
    // Thirds are truncated: green 130 gives 2 * 130 / 3 = 86 and 130 / 3 = 43. With the ends
    // swapped, index 2 is the half, 65, and index 3 has alpha 0.
    const Case cases[] = {
        {"BC1, c0 > c1: thirds",
         Colour(c0, 0),
         BcKind::Bc1,
         {{{66, 130, 132, 255}, {0, 0, 0, 255}, {44, 86, 88, 255}, {22, 43, 44, 255}}}},
        {"BC1, c0 <= c1: half and transparent black",
         Colour(0, c0),
         BcKind::Bc1,
         {{{0, 0, 0, 255}, {66, 130, 132, 255}, {33, 65, 66, 255}, {0, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        const Texels t = Decode(c.block, c.kind);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(Texel(t, i), c.bgra[i % 4]) << c.what << " texel " << i;
        }
    }
    // BC2 and BC3 always use four colours, whatever the order of c0 and c1.
    std::vector<uint8_t> bc2(8, 0xFF);
    const std::vector<uint8_t> reversed = Colour(0, c0);
    bc2.insert(bc2.end(), reversed.begin(), reversed.end());
    // Index 3 is a third of the way from c1 to c0, so blue is 2 * 66 / 3 = 44; the BC1 rule for
    // this order would give transparent black.
    EXPECT_EQ(Texel(Decode(bc2, BcKind::Bc2), 3), (std::array<uint8_t, 4>{44, 86, 88, 255}));
}

TEST(BcDecode, AlphaHalves) {
    std::vector<uint8_t> bc2 = {0x3A, 0xF0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> colour = Colour(0xFFFF, 0);
    bc2.insert(bc2.end(), colour.begin(), colour.end());
    const Texels explicit_alpha = Decode(bc2, BcKind::Bc2);
    // The low nibble comes first: 0x3A gives A and then 3, widened to 0xAA and 0x33.
    const uint8_t explicit_want[4] = {0xAA, 0x33, 0x00, 0xFF};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(explicit_alpha[4 * i + 3], explicit_want[i]) << i;
    }

    // Codes 0..7 for texels 0..7, in both orders of a0 and a1.
    uint64_t codes = 0;
    for (int k = 0; k < 8; ++k) {
        codes |= uint64_t(k) << (3 * k);
    }
    const auto bc3 = [&](uint8_t a0, uint8_t a1) {
        std::vector<uint8_t> block = {a0, a1};
        for (int k = 0; k < 6; ++k) {
            block.push_back(uint8_t(codes >> (8 * k)));
        }
        block.insert(block.end(), colour.begin(), colour.end());
        return Decode(block, BcKind::Bc3);
    };
    // With a0 > a1, codes 2 to 7 blend in sevenths: code 2 is (6 * 200 + 60) / 7 = 180. Otherwise
    // codes 2 to 5 blend in fifths, code 2 being (4 * 60 + 200) / 5 = 88, and codes 6 and 7 are
    // fixed at 0 and 255.
    const int high[8] = {200, 60, 180, 160, 140, 120, 100, 80};
    const int low[8] = {60, 200, 88, 116, 144, 172, 0, 255};
    const Texels first = bc3(200, 60);
    const Texels second = bc3(60, 200);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(first[4 * k + 3], high[k]) << k;
        EXPECT_EQ(second[4 * k + 3], low[k]) << k;
    }
}

TEST(BcDecode, BlocksFillRowsAndClipAtTheEdges) {
    // 6 x 2 texels: two blocks side by side, each of one colour, the right one clipped.
    std::vector<uint8_t> blocks = Colour(0xF800, 0);
    const std::vector<uint8_t> blue = Colour(0x001F, 0);
    std::vector<uint8_t> row(blocks);
    row.insert(row.end(), blue.begin(), blue.end());
    for (size_t k = 4; k < 8; ++k) {
        row[k] = 0; // every texel index 0
        row[8 + k] = 0;
    }
    // The pitch of 16 bytes is one row of two 8-byte blocks. The output is packed to 6 texels a
    // row, so the right block gives only its first two columns.
    const std::vector<uint8_t> texels = DecodeBcBlocks(row.data(), 16, 6, 2, BcKind::Bc1);
    ASSERT_EQ(texels.size(), 6u * 2 * 4);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint8_t* t = &texels[(y * 6 + x) * 4];
            const std::array<uint8_t, 4> want = x < 4 ? std::array<uint8_t, 4>{0, 0, 255, 255}
                                                      : std::array<uint8_t, 4>{255, 0, 0, 255};
            EXPECT_EQ((std::array<uint8_t, 4>{t[0], t[1], t[2], t[3]}), want) << x << "," << y;
        }
    }
}

TEST(TextureWord, Fields) {
    // The OR makes the word 0x8A3D0F24. From the top, its hex digits are log depth 8, log height
    // A, log width 3 and levels D, then the format byte 0F, dimensions 2, and the cube flag within
    // the final 4.
    const FormatWord word = ReadFormatWord(0x8A3C0F24u | (5u << 16));
    EXPECT_EQ(word.format, 0x0Fu);
    EXPECT_TRUE(word.cube);
    EXPECT_EQ(word.dimensions, 2u);
    EXPECT_EQ(word.levels, 0xCu | 5u);
    EXPECT_EQ(word.log_width, 3u);
    EXPECT_EQ(word.log_height, 0xAu);
    EXPECT_EQ(word.log_depth, 8u);
}

} // namespace
} // namespace formats::texture
