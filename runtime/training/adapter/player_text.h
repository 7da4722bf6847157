#pragma once

// The two players' line of a desync report, "P1 <part>, P2 <part>", whose parts an edition
// writes from its fighter records.

#include <cstddef>
#include <cstdint>

namespace adapter {

// Writes player `player`'s part at `at` as snprintf does in `room` bytes and returns what it
// returns ("none" for a player without a readable record).
using PlayerPart = int (*)(char* at, size_t room, uint32_t player);

// Always terminated, never written past `size` (nothing at all for 0).
void DescribePlayers(char* text, size_t size, PlayerPart part);

} // namespace adapter
