#include "runtime/gpu/renderer/picture_decode.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

namespace gpu {
namespace {

// The decoder grows its buffer to a chunk's declared length before it reads the chunk, so a small
// file claiming a 2 GiB chunk costs 2 GiB: a PNG whose chunks do not all fit in the file, up to
// its IEND, is refused.
bool PngChunksFitTheFile(const uint8_t* bytes, size_t size) {
    static constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < sizeof(SIGNATURE) || !std::equal(SIGNATURE, SIGNATURE + 8, bytes)) {
        return true;
    }
    size_t at = sizeof(SIGNATURE);
    while (size - at >= 12) {
        const uint64_t length = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 |
                                uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > size - at - 12) {
            return false;
        }
        if (std::equal(bytes + at + 4, bytes + at + 8, "IEND")) {
            return true;
        }
        at += 12 + static_cast<size_t>(length);
    }
    return false; // a cut-off chunk, whose length field may claim anything; no picture without IEND
}

} // namespace

DecodedPicture DecodePicture(const uint8_t* bytes, size_t size, bool premultiplied) {
    DecodedPicture out;
    if (!bytes || size == 0 || size > INT_MAX) {
        return out;
    }
    if (!PngChunksFitTheFile(bytes, size)) {
        return out;
    }
    int w = 0, h = 0, channels = 0;
    const int length = static_cast<int>(size);
    // The size is checked before any pixel is decoded.
    if (!stbi_info_from_memory(bytes, length, &w, &h, &channels) || w < 1 || h < 1 ||
        w > static_cast<int>(PICTURE_SIDE_MAX) || h > static_cast<int>(PICTURE_SIDE_MAX)) {
        return out;
    }
    stbi_uc* rgba = stbi_load_from_memory(bytes, length, &w, &h, &channels, 4);
    if (!rgba) {
        return out;
    }
    const uint64_t count = uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h);
    out.pixels.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
        const uint32_t a = rgba[i * 4 + 3];
        if (premultiplied) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        out.pixels[i] = a << 24 | r << 16 | g << 8 | b;
    }
    stbi_image_free(rgba);
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    return out;
}

DecodedPicture DecodePictureFile(const std::filesystem::path& path, bool premultiplied) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    return DecodePicture(bytes.data(), bytes.size(), premultiplied);
}

} // namespace gpu
