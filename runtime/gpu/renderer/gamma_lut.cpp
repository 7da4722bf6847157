/*
 * Packs a colour ramp and a brightness curve into 256 texels and reports whether they change
 * anything. The ramp comes first: its output is the index into the brightness table.
 */
#include "runtime/gpu/renderer/gamma_lut.h"

#include <cmath>

namespace gpu {

std::array<uint8_t, 256> BrightnessTable(uint32_t brightness) {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        // At 50 the exponent is 2, so 128 becomes 64; at 200 it is 0.5, and 64 becomes 128.
        t[i] = static_cast<uint8_t>(
            brightness == 100
                ? i
                : std::round(255.0 * std::pow(i / 255.0, 100.0 / static_cast<double>(brightness))));
    }
    return t;
}

bool BuildGammaLut(const uint8_t* ramp, uint32_t brightness, std::array<uint32_t, 256>& texels) {
    const std::array<uint8_t, 256> t = BrightnessTable(brightness);
    bool active = false;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t r = ramp ? ramp[i] : static_cast<uint8_t>(i);
        const uint8_t g = ramp ? ramp[256 + i] : static_cast<uint8_t>(i);
        const uint8_t b = ramp ? ramp[512 + i] : static_cast<uint8_t>(i);
        // Alpha is always full, and blue sits in the lowest byte.
        texels[i] = 0xFF000000u | uint32_t{t[r]} << 16 | uint32_t{t[g]} << 8 | t[b];
        active = active || t[r] != i || t[g] != i || t[b] != i;
    }
    return active;
}

} // namespace gpu
