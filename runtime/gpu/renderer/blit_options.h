#pragma once

// The options of one blit: a source drawn over the bound target's viewport.

#include <cstdint>

namespace gpu {

struct BlitOptions {
    bool useLut = false;
    bool keepAlpha = false;
    uint32_t samplesPerAxis = 1; // n for an n x n box filter; below 1 acts as 1
    float brightness = 1.0f;
    uint32_t targetFormat = 87; // B8G8R8A8_UNORM
    bool blend = false;
};

} // namespace gpu
