// The size of a badge from its PNG header: the signature's "PNG", then the IHDR width and height.

#include "runtime/training/ranks/ranks.h"

namespace {

constexpr size_t HEADER_BYTES = 24;
constexpr uint32_t LARGEST_SIDE = 16383;

uint32_t bigEndian(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

} // namespace

namespace ranks {

float PngAspect(const uint8_t* bytes, size_t size) {
    if (size < HEADER_BYTES || bytes[1] != 'P' || bytes[2] != 'N' || bytes[3] != 'G') {
        return 0;
    }
    const uint32_t width = bigEndian(bytes + 16);
    const uint32_t height = bigEndian(bytes + 20);
    if (width < 1 || width > LARGEST_SIDE || height < 1 || height > LARGEST_SIDE) {
        return 0;
    }
    return static_cast<float>(width) / static_cast<float>(height);
}

} // namespace ranks
