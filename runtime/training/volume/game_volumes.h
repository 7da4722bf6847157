#pragma once

// The game keeps five volume levels (music, environment, announcer, effects, voices) as
// consecutive floats in guest memory; every frame start rewrites them from the launcher's
// percentages, scaled by the edition's base factor.

#include <cstdint>

namespace volume {

// Binds the game's five floats at `address` with the factor that 100 % gives, and registers
// ApplyGameVolumes at frame start. Once, at start-up.
void BindGameVolumes(uint32_t address, float base);

// The frame-start callback: writes each float whose bits differ from base x percent / 100,
// limited to 0.0005 .. 1.0; nothing while unbound or not committed.
void ApplyGameVolumes(uint64_t frame);

// The level a percent gives with `base` (the limits applied).
float GameLevel(float base, int32_t percent);

} // namespace volume
