#pragma once

// Edition B's input rings: per player the last 30 input entries of 12 bytes with their write
// position, and the player's two current input words the game acts on.

#include <cstdint>

namespace edition_b {

struct InputWords {
    uint32_t first = 0; // the button
    uint32_t second = 0;
    bool operator==(const InputWords&) const = default;
};

inline constexpr uint32_t INPUT_RINGS[2] = {0x0042C220, 0x0042C0A0};
inline constexpr uint32_t INPUT_RING_POSITIONS[2] = {0x00266B3C, 0x00266B40};
inline constexpr uint32_t CURRENT_INPUTS[2][2] = {{0x003209F8, 0x003209F4},
                                                  {0x003209F0, 0x003209EC}};
inline constexpr uint32_t INPUT_RING_ENTRIES = 30;
inline constexpr uint32_t INPUT_ENTRY_BYTES = 12;

// Player 0's or 1's ring entry at the write position (`back` 0) or the one before it (`back` 1).
InputWords RingEntry(int player, uint32_t back);
InputWords CurrentInput(int player);
void SetCurrentInput(int player, InputWords words);

} // namespace edition_b
