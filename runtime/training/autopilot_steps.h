#pragma once

// What the pad filter asks of the program's autopilot: each edition that drives its menus
// implements the step and the hand-pick port; AtHold and IsBusy are the shared operations of
// runtime/training/autopilot. All of them take the autopilot's mutex.

#include <cstdint>

namespace input {
struct PadState;
}

namespace autopilot {

// After every read of port 0 to 3, with the state about to reach the game; may press on it.
void Step(uint32_t port, input::PadState* pad);
// The port whose pad the local player holds on the select screen, -1 for none.
int32_t HandPickPort();

bool AtHold();
// Busy in every phase but off, hold and done.
bool IsBusy();

} // namespace autopilot
