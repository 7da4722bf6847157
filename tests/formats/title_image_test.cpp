/*
 * Checks that a title picture is found in an XBE and decoded, and that each kind of unusable input
 * is reported as its own problem. The helpers nest: colour blocks go into a texture resource,
 * which goes into a section of a freshly built XBE. The first case is the good picture, and its
 * bytes are decoded once more at the end to check size and texels.
 */
#include "formats/title_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/texture_word.h"
#include "tools/xbe_image/xbe_writer.h"

namespace formats::texture {
namespace {

// An XBE whose one section holds `bytes`.
std::vector<uint8_t> xbeWith(const std::string& bytes, const char* name = "$$XTIMAGE") {
    xbe_writer::Description description;
    description.entry = 0x11000;
    description.sections = {{".text", 0x11000, 0x1000, std::string(16, '\xC3'), 0x6},
                            {name, 0x12000, static_cast<uint32_t>(bytes.size()), bytes, 0}};
    return xbe_writer::Build(description);
}

// An XPR0 texture of `format` and the sides' logarithms, followed by `blocks`.
std::string xpr(uint32_t format, uint32_t log_width, uint32_t log_height, const std::string& blocks,
                const char* magic = "XPR0") {
    std::string bytes(32, '\0');
    std::memcpy(bytes.data(), magic, 4);
    // These six words follow the 4-byte magic and fill bytes 4 to 27; the last 4 of the 32 header
    // bytes stay zero. The first word is the total size, and the last packs the format and the
    // sides.
    const uint32_t words[] = {uint32_t(32 + blocks.size()),
                              32,
                              0x00040001,
                              0,
                              0,
                              (format << 8) | (2u << 4) | (log_width << 20) | (log_height << 24)};
    std::memcpy(bytes.data() + 4, words, sizeof words);
    return bytes + blocks;
}

// A DXT1 block of one RGB565 colour.
std::string block(uint16_t colour) {
    // The second end colour and all indices stay zero, so every texel takes index 0, the given
    // colour.
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &colour, 2);
    return bytes;
}

TEST(TitleImage, EachUnusableImageSaysWhy) {
    const std::string two = block(0xF800) + block(0x001F);
    struct Case {
        const char* what;
        std::vector<uint8_t> xbe;
        TitleImageProblem problem;
    };
    // An 8 x 4 DXT1 picture needs two 8-byte blocks, just what `two` holds; DXT5 needs 32 bytes
    // and so is cut short. The 2048 x 4 case lacks blocks as well, so it also fixes that the size
    // is judged before the length.
    const Case cases[] = {
        {"8 x 4", xbeWith(xpr(FORMAT_DXT1, 3, 2, two)), TitleImageProblem::None},
        {"no such section", xbeWith(xpr(FORMAT_DXT1, 3, 2, two), "$$XSIMAGE"),
         TitleImageProblem::NoSection},
        {"not an XBE", {'X', 'B', 'E'}, TitleImageProblem::NoSection},
        {"another resource", xbeWith(xpr(FORMAT_DXT1, 3, 2, two, "XPR1")),
         TitleImageProblem::NotATexture},
        {"format 0x0D", xbeWith(xpr(0x0D, 3, 2, two)), TitleImageProblem::UnknownFormat},
        {"2 x 4", xbeWith(xpr(FORMAT_DXT1, 1, 2, two)), TitleImageProblem::UnusableSize},
        {"2048 x 4", xbeWith(xpr(FORMAT_DXT1, 11, 2, two)), TitleImageProblem::UnusableSize},
        {"blocks missing", xbeWith(xpr(FORMAT_DXT5, 3, 2, two)), TitleImageProblem::CutShort},
    };
    for (const Case& c : cases) {
        TitleImage image;
        EXPECT_EQ(DecodeTitleImage(c.xbe, image), c.problem) << c.what;
        // The text must not be empty for None either, as the first case shows.
        EXPECT_NE(std::string(TitleImageProblemText(c.problem)), "") << c.what;
    }
    TitleImage image;
    ASSERT_EQ(DecodeTitleImage(cases[0].xbe, image), TitleImageProblem::None);
    ASSERT_EQ(image.width, 8u);
    ASSERT_EQ(image.height, 4u);
    ASSERT_EQ(image.texels.size(), 8u * 4 * 4);
    const auto texel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &image.texels[(y * 8 + x) * 4];
        return std::vector<uint8_t>(p, p + 4);
    };
    // (3, 3) is the last texel of the left block and (4, 0) the first of the right, so the two sit
    // on either side of the block edge.
    EXPECT_EQ(texel(3, 3), (std::vector<uint8_t>{0, 0, 255, 255})); // B, G, R, A: red
    EXPECT_EQ(texel(4, 0), (std::vector<uint8_t>{255, 0, 0, 255})); // blue
}

} // namespace
} // namespace formats::texture
