#pragma once

// The four controller ports: host gamepads and the keyboard in the console's gamepad layout.
// Gamepad events are switched off; plugging in and out is noticed by comparing SDL's list of
// gamepads with the ports at each read, so the window thread's event queue stays untouched.

#include <cstdint>
#include <string>

#include "runtime/devices/input/pad_state.h"

namespace input {

// Start-up (window thread): reads the controls, starts SDL's gamepads and deals out those
// present. A later call only checks the controls file.
void Init();

// The state of port 0 to 3 after the edition's pad callback saw it; other ports read all zero.
PadState ReadPad(uint32_t port);

// 0x1000, 0x2000, 0x4000, 0x8000 for the south, east, west and north buttons held on any open
// gamepad; the controls mapping is not applied and the keyboard does not count.
uint32_t MenuButtons();

// Motor strengths (left: low frequency) held until the next call.
void SetRumble(uint32_t port, uint16_t left, uint16_t right);

// Internal, input lock held.
void PollDevices();
void OnGamepadAdded(uint32_t instance_id);
int ChoosePort(const std::string& gamepad_name);
void ReassignPorts();
bool KeyboardEnabled();

} // namespace input
