/*
 * Checks how a title picture inside an XBE becomes a QImage: block by block for the compressed
 * formats, and a null image when the container or the texture cannot be used. The helpers build
 * 8-byte blocks, xpr() puts a texture header before them and xbeWith() wraps that as a section, so
 * a whole file is made in memory and no fixture is read. The expected colours and alphas are
 * worked out here from the block rules, with integer division. The damaged files start from a good
 * one and have a single word overwritten.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <cstdint>

#include "launcher/games/title_image.h"
#include "launcher/games/xbe_sections.h"
#include "tests/launcher/games/title_xbe.h"

namespace {

using titletest::put16;
using titletest::put32;
using titletest::xbeWith;
using titletest::xpr;

// A colour block: c0, c1 (RGB565) and every texel using `index`.
QByteArray colourBlock(uint16_t c0, uint16_t c1, int index) {
    // The 16 texels take two bits each from the low end, so index 2 gives the word 0xAAAAAAAA and
    // index 3 gives 0xFFFFFFFF.
    QByteArray block(8, '\0');
    put16(block, 0, c0);
    put16(block, 2, c1);
    uint32_t indices = 0;
    for (int k = 0; k < 16; ++k) {
        indices |= uint32_t(index) << (2 * k);
    }
    put32(block, 4, indices);
    return block;
}

QByteArray repeated(const QByteArray& block, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += block;
    }
    return out;
}

// As numbers 0xF800 is above 0x001F, so swapping the two as c0 and c1 moves a DXT1 block from one
// set of colour rules to the other.
constexpr uint16_t RED = 0xF800;     // 255, 0, 0
constexpr uint16_t BLUEISH = 0x001F; // 0, 0, 255

} // namespace

TEST(TitleImage, DxtColourRules) {
    // DXT1, c0 <= c1: index 2 is the average, index 3 transparent black.
    QImage image = decodeTitleImage(xbeWith(xpr(0x0C, 2, 2, colourBlock(BLUEISH, RED, 3))));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(4, 4));
    EXPECT_EQ(image.pixel(3, 3), qRgba(0, 0, 0, 0));
    image = decodeTitleImage(xbeWith(xpr(0x0C, 2, 2, colourBlock(BLUEISH, RED, 2))));
    // (0 + 255) / 2 is cut to 127, and this mixed colour stays opaque.
    EXPECT_EQ(image.pixel(0, 0), qRgba(127, 0, 127, 255));
    // DXT1, c0 > c1: thirds.
    image = decodeTitleImage(xbeWith(xpr(0x0C, 2, 2, colourBlock(RED, BLUEISH, 3))));
    // Index 3 is (c0 + 2 c1) / 3 here: red 255 / 3 = 85, blue 2 * 255 / 3 = 170.
    EXPECT_EQ(image.pixel(1, 2), qRgba(85, 0, 170, 255));
    // DXT3 with the same colour block: index 3 is (c0 + 2 c1) / 3, alpha from the nibbles.
    QByteArray alpha(8, '\0');
    // The low nibble belongs to the first texel. Times 17 it spreads over the byte: 0xA gives 170
    // and 3 gives 51. The other nibbles stay 0, which texel 2 shows below.
    alpha[0] = static_cast<char>(0x3A); // texel 0: 0xA, texel 1: 0x3
    image = decodeTitleImage(xbeWith(xpr(0x0E, 2, 2, alpha + colourBlock(BLUEISH, RED, 3))));
    ASSERT_FALSE(image.isNull());
    // c0 is below c1 here, which in DXT1 would make index 3 transparent black. DXT3 must ignore
    // that order and still give thirds: red 2 * 255 / 3 = 170, blue 85.
    EXPECT_EQ(image.pixel(0, 0), qRgba(170, 0, 85, 0xA * 17));
    EXPECT_EQ(image.pixel(1, 0), qRgba(170, 0, 85, 3 * 17));
    EXPECT_EQ(image.pixel(2, 0), qRgba(170, 0, 85, 0));
}

TEST(TitleImage, Dxt5AlphaCodes) {
    // Codes 0..7 for texels 0..7, both orderings of a0 and a1.
    uint64_t codes = 0;
    // Three bits per texel: the eight codes fill 24 bits, 0xFAC688, stored low byte first as 88 C6
    // FA. The other three code bytes stay 0, so texels 8 to 15 have code 0.
    for (int k = 0; k < 8; ++k) {
        codes |= uint64_t(k) << (3 * k);
    }
    const auto alphaBlock = [codes](uint8_t a0, uint8_t a1) {
        QByteArray block(8, '\0');
        block[0] = static_cast<char>(a0);
        block[1] = static_cast<char>(a1);
        for (int k = 0; k < 6; ++k) {
            block[2 + k] = static_cast<char>((codes >> (8 * k)) & 0xFF);
        }
        return block;
    };
    // With a0 > a1, codes 2 to 7 step from a0 to a1 in sevenths: code 2 is 1260 / 7 = 180 and code
    // 7 is 560 / 7 = 80.
    const int high[8] = {200,
                         60,
                         (6 * 200 + 60) / 7,
                         (5 * 200 + 2 * 60) / 7,
                         (4 * 200 + 3 * 60) / 7,
                         (3 * 200 + 4 * 60) / 7,
                         (2 * 200 + 5 * 60) / 7,
                         (200 + 6 * 60) / 7};
    // With a0 <= a1 there are just four steps, in fifths: code 2 is 440 / 5 = 88. Codes 6 and 7
    // are then the fixed values 0 and 255.
    const int low[8] = {60,
                        200,
                        (4 * 60 + 200) / 5,
                        (3 * 60 + 2 * 200) / 5,
                        (2 * 60 + 3 * 200) / 5,
                        (60 + 4 * 200) / 5,
                        0,
                        255};
    const QImage first =
        decodeTitleImage(xbeWith(xpr(0x0F, 2, 2, alphaBlock(200, 60) + colourBlock(RED, RED, 0))));
    const QImage second =
        decodeTitleImage(xbeWith(xpr(0x0F, 2, 2, alphaBlock(60, 200) + colourBlock(RED, RED, 0))));
    ASSERT_FALSE(first.isNull());
    for (int k = 0; k < 8; ++k) {
        // Texels run row by row, four to a row: k = 5 is the pixel at x 1, y 1.
        EXPECT_EQ(qAlpha(first.pixel(k % 4, k / 4)), high[k]) << k;
        EXPECT_EQ(qAlpha(second.pixel(k % 4, k / 4)), low[k]) << k;
    }
}

TEST(TitleImage, BlocksFollowInRows) {
    // 8 x 4: two blocks side by side.
    const QImage image = decodeTitleImage(
        xbeWith(xpr(0x0C, 3, 2, colourBlock(RED, 0, 0) + colourBlock(BLUEISH, 0, 0))));
    ASSERT_EQ(image.size(), QSize(8, 4));
    // The last column of the first block and the first column of the second: a mix-up of block
    // order or block width shows at this edge.
    EXPECT_EQ(image.pixel(3, 3), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(4, 0), qRgba(0, 0, 255, 255));
}

TEST(TitleImage, UnusableTexturesGiveANullImage) {
    const QByteArray block = colourBlock(RED, BLUEISH, 0);
    struct Case {
        const char* what;
        QByteArray xbe;
    };
    QByteArray wrongBase = xbeWith(xpr(0x0C, 2, 2, block));
    // Header addresses count from this base. In 32 bits 0x10200 - 0xFFFFFFF0 wraps to 0x10210, far
    // beyond the 1064 bytes of the file.
    put32(wrongBase, 0x104, 0xFFFFFFF0); // every address wraps somewhere odd
    QByteArray hugeSection = xbeWith(xpr(0x0C, 2, 2, block));
    // The section's size in the file. Added to its offset 0x400 in 32 bits it would wrap to 0x3FF
    // and seem to fit.
    put32(hugeSection, 0x200 + 16, 0xFFFFFFFF);
    // The section has another name so that the search cannot stop at the first header and has to
    // meet the false count.
    QByteArray manySections = xbeWith(xpr(0x0C, 2, 2, block), "other");
    put32(manySections, 0x11C, 0xFFFFFFFF);
    QByteArray farData = xbeWith(xpr(0x0C, 2, 2, block));
    // The texture's data word, counted from the end of the 32-byte header: 32 + 0xFFFFFFF0 would
    // wrap to 16 in 32 bits.
    put32(farData, 0x400 + 16, 0xFFFFFFF0);
    // Where a size or format is the point, the blocks suffice, so that missing data is not the
    // cause: 2048 x 4 gets its 512 blocks. "data cut short" is the reverse: 8 x 8 needs four
    // blocks and has one.
    const Case cases[] = {
        {"2 x 4", xbeWith(xpr(0x0C, 1, 2, block))},
        {"2048 wide", xbeWith(xpr(0x0C, 11, 2, repeated(block, 512)))},
        {"format 0x0D", xbeWith(xpr(0x0D, 2, 2, repeated(block, 2)))},
        {"a longer section name", xbeWith(xpr(0x0C, 2, 2, block), "$$XTIMAGEX")},
        {"data cut short", xbeWith(xpr(0x0C, 3, 3, block))},
        {"not XPR0", xbeWith(QByteArray(40, 'x'))},
        {"a wrapped base", wrongBase},
        {"a section past the end", hugeSection},
        {"a huge section count", manySections},
        {"a data offset past the end", farData},
        {"too short for an XBE", QByteArray("XBEH")},
        {"nothing", QByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(decodeTitleImage(c.xbe).isNull()) << c.what;
    }
    // A section that does not fit gives nothing at all, not the part of it that is there.
    EXPECT_TRUE(findXbeSection(hugeSection, "$$XTIMAGE").isEmpty());
    EXPECT_EQ(findXbeSection(xbeWith("abc", "$$XTIMAGE"), "$$XTIMAGE"), QByteArray("abc"));
    EXPECT_TRUE(readTitleImage(QStringLiteral("tqb")).isNull());
}
