/*
 * Finds the title image section of an XBE, checks its resource header and texture format word, and
 * hands the block data to the BC decoder. Each check runs before the step that relies on it, and
 * the first to fail is returned as its own problem value, which TitleImageProblemText turns into a
 * sentence. The output image is written only after the last check has passed, so a failed call
 * leaves it as it was.
 */
#include "formats/title_image.h"

#include "formats/bc_decode.h"
#include "formats/byte_order.h"
#include "formats/texture_word.h"
#include "formats/xbe_header.h"

namespace formats::texture {

namespace {

// Covers the furthest header word read below, the format word in bytes 24 to 27.
constexpr uint64_t MIN_XPR_BYTES = 32;
constexpr uint32_t XPR0 = 0x30525058; // "XPR0"
constexpr uint64_t MIN_SIDE = 4;
constexpr uint64_t MAX_SIDE = 1024;

} // namespace

TitleImageProblem DecodeTitleImage(std::span<const uint8_t> xbe, TitleImage& image) {
    const std::span<const uint8_t> section = xbe::FindSection(xbe, "$$XTIMAGE");
    if (section.empty()) {
        return TitleImageProblem::NoSection;
    }
    if (section.size() < MIN_XPR_BYTES || LoadU32(section.data()) != XPR0) {
        return TitleImageProblem::NotATexture;
    }
    const uint8_t* bytes = section.data();
    const uint64_t header_size = LoadU32(bytes + 8);
    const uint64_t data_offset = LoadU32(bytes + 16);
    const FormatWord word = ReadFormatWord(LoadU32(bytes + 24));
    BcKind kind;
    switch (word.format) {
    case FORMAT_DXT1:
        kind = BcKind::Bc1;
        break;
    case FORMAT_DXT3:
        kind = BcKind::Bc2;
        break;
    case FORMAT_DXT5:
        kind = BcKind::Bc3;
        break;
    default:
        return TitleImageProblem::UnknownFormat;
    }
    // The sides are stored as logarithms, so 7 means 128 texels and only 2 to 10 pass the range
    // check. Both sides are then multiples of 4, which the division into 4 by 4 blocks below
    // needs.
    const uint64_t width = uint64_t{1} << word.log_width;
    const uint64_t height = uint64_t{1} << word.log_height;
    if (width < MIN_SIDE || width > MAX_SIDE || height < MIN_SIDE || height > MAX_SIDE) {
        return TitleImageProblem::UnusableSize;
    }
    const uint64_t row_pitch = (width / 4) * BcBlockBytes(kind);
    const uint64_t start = header_size + data_offset;
    // The sum is formed in 64 bits, so large header values cannot wrap past this test. A 128 by
    // 128 DXT1 image has 32 rows of 32 blocks of 8 bytes, so 8192 bytes must follow start.
    if (start + row_pitch * (height / 4) > section.size()) {
        return TitleImageProblem::CutShort;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.texels = DecodeBcBlocks(bytes + start, row_pitch, image.width, image.height, kind);
    return TitleImageProblem::None;
}

const char* TitleImageProblemText(TitleImageProblem problem) {
    switch (problem) {
    case TitleImageProblem::None:
        return "the title image is usable";
    case TitleImageProblem::NoSection:
        return "the executable has no title image";
    case TitleImageProblem::NotATexture:
        return "the title image is not a texture resource (XPR0)";
    case TitleImageProblem::UnknownFormat:
        return "the title image is not in DXT1, DXT3 or DXT5";
    case TitleImageProblem::UnusableSize:
        return "the title image is not 4 to 1024 texels a side";
    case TitleImageProblem::CutShort:
        return "the title image's texels are cut short";
    }
    return "the title image cannot be read";
}

} // namespace formats::texture
