#pragma once

// The game's two frame counters at a match's start: both games take the later of each pair and
// a lead on it, so that no counter of either game goes back during the match.

#include <cstdint>
#include <vector>

namespace adapter {

inline constexpr uint32_t COUNTER_LEAD = 4096;

// Writes max(ours, theirs) + COUNTER_LEAD to each of the game's `counters` from the setup words
// at `first` and `first + 1` (both lists hold them), with a line on the values and one more when
// the game's own counters go back.
void TakeFrameCounters(const uint32_t (&counters)[2], const std::vector<uint32_t>& ours,
                       const std::vector<uint32_t>& theirs, uint32_t first);

} // namespace adapter
