#pragma once

// Captured frames against reference pictures: a 32-bit top-down BMP (as the renderer writes its
// captures) and an RGB PNG of the same size; and rank badge pictures for the games to show.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <filesystem>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace pictures {

inline uint32_t get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The channels more than `tolerance` apart, off the rows [skip_from, skip_to); SIZE_MAX when the
// sizes differ or either picture does not read.
inline size_t farChannels(const std::string& bmp, const std::string& png, int tolerance,
                          int skip_from = 0, int skip_to = 0) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgb = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                         static_cast<int>(png.size()), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        return SIZE_MAX;
    }
    size_t far = SIZE_MAX;
    const uint32_t offset = bmp.size() >= 54 ? get32(bmp, 10) : 0;
    if (bmp.size() >= 54 && static_cast<int32_t>(get32(bmp, 18)) == w &&
        static_cast<int32_t>(get32(bmp, 22)) == -h && bmp.size() >= offset + size_t(w) * h * 4) {
        far = 0;
        for (int y = 0; y < h; ++y) {
            if (y >= skip_from && y < skip_to) {
                continue;
            }
            for (size_t i = size_t(w) * y; i < size_t(w) * (y + 1); ++i) {
                for (size_t k = 0; k < 3; ++k) { // BGRA against RGB
                    const int have = uint8_t(bmp[offset + 4 * i + 2 - k]);
                    far += std::abs(have - int(rgb[3 * i + k])) > tolerance;
                }
            }
        }
    }
    stbi_image_free(rgb);
    return far;
}

// A badge picture of w x h pixels in one colour with a darker rim; false when it is not written.
inline bool writeBadge(const std::filesystem::path& path, int w, int h, const uint8_t (&fill)[3]) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool rim = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            for (int k = 0; k < 3; ++k) {
                rgb[3 * (size_t(y) * w + x) + k] = rim ? fill[k] / 2 : fill[k];
            }
        }
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

} // namespace pictures
