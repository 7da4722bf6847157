#pragma once

// The steps every edition's comparison of the two PCs' match-setup words shares. Both lists are
// padded to the edition's length; words 0 to 2 are the mode and the two players' characters.

#include <cstdint>
#include <vector>

namespace adapter {

// A line when the mode or a character differs.
void NoteModeAndCharacters(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs);

// At a match's start both games take the later of each frame counter and a lead on it, so that
// no counter of either game goes back during the match.
inline constexpr uint32_t COUNTER_LEAD = 4096;

// Writes max(ours, theirs) + COUNTER_LEAD to each of the game's `counters` from the setup words
// at `first` and `first + 1` (both lists hold them), with a line on the values and one more when
// the game's own counters go back.
void TakeFrameCounters(const uint32_t (&counters)[2], const std::vector<uint32_t>& ours,
                       const std::vector<uint32_t>& theirs, uint32_t first);

} // namespace adapter
