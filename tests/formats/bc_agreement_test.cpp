// The launcher's title picture and the runtime's texture path give the same texels: the runtime
// hands BC blocks to the GPU unchanged (DecodeTexels), and the GPU's decode is the shared one.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "formats/bc_decode.h"
#include "formats/byte_order.h"
#include "formats/texture_word.h"
#include "launcher/games/title_image.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_format.h"
#include "tests/launcher/games/title_xbe.h"

namespace {

constexpr int LOG_WIDTH = 6;  // 16 blocks a row
constexpr int LOG_HEIGHT = 5; // 8 rows: 128 blocks
constexpr uint32_t BLOCKS = (1u << (LOG_WIDTH - 2)) * (1u << (LOG_HEIGHT - 2));

void append16(QByteArray& out, uint32_t v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void append32(QByteArray& out, uint32_t v) {
    append16(out, v & 0xFFFF);
    append16(out, v >> 16);
}

// Block b's colour half. Over the first 64 blocks red and blue run through every 5-bit value
// (twice) and green through every 6-bit value, in both end colours; the last 64 swap the two, so
// both orders of c0 and c1 occur for each value. Every index occurs in every block.
QByteArray colourHalf(uint32_t b) {
    const uint32_t v = b % 64;
    uint32_t c0 = (v & 31) << 11 | v << 5 | ((v * 5 + 3) & 31);
    uint32_t c1 = ((v * 7 + 1) & 31) << 11 | (63 - v) << 5 | ((v * 3) & 31);
    if (b >= 64) {
        std::swap(c0, c1);
    }
    const uint32_t shift = 2 * (b % 16);
    const uint32_t indices =
        shift ? (0xE4E4E4E4u << shift) | (0xE4E4E4E4u >> (32 - shift)) : 0xE4E4E4E4u;
    QByteArray out;
    append16(out, c0);
    append16(out, c1);
    append32(out, indices);
    return out;
}

QByteArray alphaHalf(uint32_t format, uint32_t b) {
    QByteArray out;
    if (format == formats::texture::FORMAT_DXT3) {
        for (uint32_t k = 0; k < 8; ++k) {
            out.append(char((b * 29 + k * 53) & 0xFF));
        }
        return out;
    }
    // Both orders of the two alpha ends, every 3-bit code.
    const uint8_t a0 = uint8_t(b * 37);
    const uint8_t a1 = uint8_t(b * 101 + 7);
    out.append(char(b % 2 ? a0 : a1));
    out.append(char(b % 2 ? a1 : a0));
    for (uint32_t k = 0; k < 6; ++k) {
        out.append(char((b * 13 + k * 71) & 0xFF));
    }
    return out;
}

QByteArray blocksOf(uint32_t format) {
    QByteArray out;
    for (uint32_t b = 0; b < BLOCKS; ++b) {
        if (format != formats::texture::FORMAT_DXT1) {
            out += alphaHalf(format, b);
        }
        out += colourHalf(b);
    }
    return out;
}

// The runtime's path: the texture header words, DecodeTexels, then the GPU's block decode.
std::vector<uint8_t> runtimeTexels(const QByteArray& section) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(section.constData());
    uint32_t words[5];
    for (int i = 0; i < 5; ++i) {
        words[i] = formats::LoadU32(bytes + 12 + 4 * i);
    }
    gpu::TextureDesc desc;
    EXPECT_TRUE(gpu::DecodeHeaderWords(words, 0, desc));
    const uint32_t start = formats::LoadU32(bytes + 8) + words[1];
    const std::span<const uint8_t> data(bytes + start, size_t(section.size()) - start);
    std::vector<uint8_t> blocks;
    uint32_t row_pitch = 0;
    EXPECT_TRUE(gpu::DecodeTexels(desc, 0, 0, data, nullptr, blocks, row_pitch));
    const auto kind = formats::texture::BcKind(gpu::GetFormatInfo(desc.format).hostKind);
    return formats::texture::DecodeBcBlocks(blocks.data(), row_pitch, desc.width, desc.height,
                                            kind);
}

TEST(BcAgreement, TitlePictureMatchesTheRuntimeForEveryColourValue) {
    for (const uint32_t format : {formats::texture::FORMAT_DXT1, formats::texture::FORMAT_DXT3,
                                  formats::texture::FORMAT_DXT5}) {
        const QByteArray section = titletest::xpr(format, LOG_WIDTH, LOG_HEIGHT, blocksOf(format));
        const QImage image = decodeTitleImage(titletest::xbeWith(section));
        ASSERT_FALSE(image.isNull()) << format;
        ASSERT_EQ(image.format(), QImage::Format_ARGB32);
        const std::vector<uint8_t> expected = runtimeTexels(section);
        const int width = 1 << LOG_WIDTH;
        ASSERT_EQ(expected.size(), size_t(width) * (1 << LOG_HEIGHT) * 4);
        for (int y = 0; y < image.height(); ++y) {
            const uint8_t* row = image.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const uint8_t* want = &expected[(size_t(y) * width + x) * 4];
                ASSERT_EQ(std::memcmp(row + 4 * x, want, 4), 0)
                    << "format " << format << " texel " << x << "," << y << ": launcher "
                    << int(row[4 * x]) << " " << int(row[4 * x + 1]) << " " << int(row[4 * x + 2])
                    << " " << int(row[4 * x + 3]) << ", runtime " << int(want[0]) << " "
                    << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
            }
        }
    }
}

} // namespace
