#pragma once

// Picture files (PNG and the other formats the image decoder reads) as B8G8R8A8 pixels.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace gpu {

inline constexpr uint32_t PICTURE_SIDE_MAX = 8192;

struct DecodedPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // rows of width texels; empty when nothing was decoded
};

// Empty when the bytes do not decode or a side is outside 1 to 8192. Colour is multiplied by
// alpha when `premultiplied`.
DecodedPicture DecodePicture(const uint8_t* bytes, size_t size, bool premultiplied);
DecodedPicture DecodePictureFile(const std::filesystem::path& path, bool premultiplied);

} // namespace gpu
