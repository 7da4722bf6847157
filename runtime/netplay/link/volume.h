#pragma once

// The six volume categories, each a percent (100 at start) set by the launcher. Master is the
// sound output's gain; the game integration reads the other five at every game frame.

#include <cstdint>

namespace volume {

inline constexpr uint32_t CATEGORIES = 6;
inline constexpr uint32_t MASTER = 0;

// "master", "music", "environment", "announcer", "effects", "voices"; empty above 5.
const char* CategoryName(uint32_t index);
// Clamps to 0..150; logs and (for master) sets the output gain only when the value changes.
// Any thread; an index above 5 is ignored.
void Set(uint32_t index, int32_t percent);
// The category's percent (0 above 5).
int32_t Get(uint32_t index);

} // namespace volume
