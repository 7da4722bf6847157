#pragma once

// The sparring mode's health refill. The switch itself (`sparring::SetOn`, `sparring::IsOn`) is
// declared with the link's other setters in runtime/training/training_features.h. The refill's
// memory between frames is the guest block of guest_block.h, so a rollback restores it with the
// health it describes and both players refill on the same frames.

#include <cstdint>

namespace sparring {

// Health at or above which nothing is refilled, and below which a hit is refilled at once.
inline constexpr float FULL_HEALTH = 1.0f;
inline constexpr float HEALTH_FLOOR = 0.3f;
// A health that stood still for more frames than this is refilled.
inline constexpr uint32_t STILL_FRAMES_LIMIT = 89;
// Refill lines logged per process; the refills go on after that.
inline constexpr uint32_t LOGGED_REFILLS_LIMIT = 40;

// One step of the refill on the game's main thread, with the guest addresses of both players'
// float health (0 to 1): acts only while the mode is on, the guest block exists and the netplay
// session plays a lockstep or rollback match. Outside a fight it only copies both healths.
void RefillHealth(uint32_t p1_health, uint32_t p2_health, bool in_fight);

// The same step for a given netplay state (RefillHealth passes netplay::State()).
void RefillHealthInState(uint32_t netplay_state, uint32_t p1_health, uint32_t p2_health,
                         bool in_fight);

// Tests: the switch off and the logged-refill count back to 0.
void ResetForTests();

} // namespace sparring
