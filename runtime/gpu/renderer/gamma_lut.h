#pragma once

// The final blit's gamma table: the title's ramp followed by the user's brightness.

#include <array>
#include <cstdint>

namespace gpu {

inline constexpr uint32_t BRIGHTNESS_MIN = 50;
inline constexpr uint32_t BRIGHTNESS_MAX = 200;

// Identity at 100; else 255 x (i / 255)^(100 / brightness), to the nearest integer.
std::array<uint8_t, 256> BrightnessTable(uint32_t brightness);

// Fills 256 B8G8R8A8 texels from the ramp (256 red, green and blue entries; null for the
// identity) and the brightness. True when the table is not the identity.
bool BuildGammaLut(const uint8_t* ramp, uint32_t brightness, std::array<uint32_t, 256>& texels);

} // namespace gpu
