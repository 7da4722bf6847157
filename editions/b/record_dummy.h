#pragma once

// Edition B's practice dummy for the recordings: player 2's fighter as the game keeps it, taken
// over by giving player 2 player 1's button layout and feeding player 2's input record, and given
// back with its own layout, state and no-controls word afterwards.

#include "runtime/training/recordings/recordings.h"

namespace edition_b {

inline constexpr uint32_t DUMMY_FRAME_WORD = 0x0042A8A0;
inline constexpr uint32_t P2_PLAYER_STATE = 0x002EA554;
inline constexpr uint32_t NO_CONTROLS_WORD = 0x002CE7BC;
inline constexpr uint32_t STYLE_BUTTON_WORD = 0x0042C658;
inline constexpr uint32_t REFERENCE_OBJECT_WORD = 0x0042CCF4;
inline constexpr uint32_t KEPT_BUTTONS = 0x900; // stay with player 1 while it drives the dummy

// Edition B's operations, as record::SetDummy takes them.
record::RecordDummy RecordDummy();

// Tests: untaken, facing left, and the take line not yet written.
void ResetDummyForTests();

} // namespace edition_b
