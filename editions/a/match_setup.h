#pragma once

// Edition A's match setup from the launcher link: a start or a rematch becomes an autopilot
// request, the match options and the arena place; hooks keep the options in force and hand the
// match's picks and arena to the fight.

#include <cstdint>
#include <string_view>

#include "runtime/training/match_options/match_options.h"

namespace match {

inline constexpr OptionsData A_OPTIONS = {0x005FC980, 0x24, 0x2C, 0x34, 0x38, 60, 95, 3};

// The arena list at `list`: its entries up to the first -1, at most 64; the place is seed mod
// count, or the last place of the stage word's number when the list holds it. Only the stage
// word's leading digits count, and a number of 2^32 or more matches nothing. False for an empty
// list.
bool ChooseArenaPlace(uint32_t list, uint32_t seed, std::string_view stage, uint32_t& place,
                      uint32_t& count, int32_t& arena);

// Tests: the link set-up and the noted words back to their start.
void ResetForTests();

} // namespace match
