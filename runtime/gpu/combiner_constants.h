#pragma once

// The pixel-shader float constants packed into the combiner constant registers of the method
// mirror, as the current pixel shader's mapping words route them.

#include <array>
#include <cstdint>

namespace gpu {

struct DeviceState;

inline constexpr uint32_t COMBINER_FACTOR0_METHOD = 0xA60; // + 4 * stage
inline constexpr uint32_t COMBINER_FACTOR1_METHOD = 0xA80; // + 4 * stage
inline constexpr uint32_t FINAL_CONSTANT0_METHOD = 0x1E20;
inline constexpr uint32_t FINAL_CONSTANT1_METHOD = 0x1E24;

// (r, g, b, a) to the colour word a << 24 | r << 16 | g << 8 | b.
uint32_t PackColour(const std::array<float, 4>& value);
// Re-packs constants first to first + count - 1 into every register that maps to one of them.
void StoreCombinerConstants(DeviceState& state, uint32_t first, uint32_t count);

} // namespace gpu
