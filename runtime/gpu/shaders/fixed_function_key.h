#pragma once

// The key of a generated fixed-function vertex shader.

#include <cstdint>

namespace gpu {

struct FixedFunctionKey {
    uint32_t lightingBits;
    uint32_t lightKinds; // two bits per light: 1 point, 2 spot, 3 directional
    uint32_t texCoordBits[4];
};
static_assert(sizeof(FixedFunctionKey) == 24);

} // namespace gpu
