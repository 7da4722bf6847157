/*
 * Reads entries of each player's input ring, counted back from its write position, and reads or
 * replaces the two current input words, all in guest memory.
 */
#include "editions/b/input_ring.h"

#include "runtime/kernel/guest_access.h"

namespace edition_b {

InputWords RingEntry(int player, uint32_t back) {
    const uint32_t position =
        guest::ReadOr<uint32_t>(INPUT_RING_POSITIONS[player]) % INPUT_RING_ENTRIES;
    // Adding 30 first keeps the unsigned subtraction from wrapping: position 0 with `back` 1 gives
    // entry 29.
    const uint32_t index = (position + INPUT_RING_ENTRIES - back) % INPUT_RING_ENTRIES;
    const uint32_t entry = INPUT_RINGS[player] + INPUT_ENTRY_BYTES * index;
    return {guest::ReadOr<uint32_t>(entry), guest::ReadOr<uint32_t>(entry + 4)};
}

InputWords CurrentInput(int player) {
    return {guest::ReadOr<uint32_t>(CURRENT_INPUTS[player][0]),
            guest::ReadOr<uint32_t>(CURRENT_INPUTS[player][1])};
}

void SetCurrentInput(int player, InputWords words) {
    guest::Write(CURRENT_INPUTS[player][0], words.first);
    guest::Write(CURRENT_INPUTS[player][1], words.second);
}

} // namespace edition_b
