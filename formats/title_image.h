#pragma once

// The game's title image: the "$$XTIMAGE" section of its XBE, an XPR0 resource holding one
// DXT1, DXT3 or DXT5 texture from 4 to 1024 texels a side.

#include <cstdint>
#include <span>
#include <vector>

namespace formats::texture {

struct TitleImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> texels; // B8G8R8A8, rows of width * 4 bytes from the top
};

enum class TitleImageProblem {
    None,
    NoSection,
    NotATexture,
    UnknownFormat,
    UnusableSize,
    CutShort
};

// Decodes the title image of an XBE's bytes into `image`; the problem when it cannot.
TitleImageProblem DecodeTitleImage(std::span<const uint8_t> xbe, TitleImage& image);

// "the XBE has no title image" and the like.
const char* TitleImageProblemText(TitleImageProblem problem);

} // namespace formats::texture
