#pragma once

// Game controllers in SDL3's terms (gamepads named by joystick id), on SDL2's game-controller
// API until SDL3 is available; moving to SDL3 changes this folder only.

#include <cstdint>
#include <string>
#include <vector>

namespace host::gamepad {

using JoystickId = uint32_t;

// SDL_WasInit(SDL_INIT_GAMEPAD)
bool WasInit();
// SDL_InitSubSystem(SDL_INIT_GAMEPAD); false when it fails.
bool InitSubSystem();
// SDL_GetGamepads: the ids of the connected gamepads.
std::vector<JoystickId> GetGamepads();
// SDL_GetGamepadNameForID: empty when the id is unknown or has no name.
std::string GetGamepadNameForID(JoystickId id);

// SDL_AttachVirtualJoystick with a full gamepad layout; 0 when it fails. For tests.
JoystickId AttachVirtualGamepad(const std::string& name);
// SDL_DetachVirtualJoystick.
bool DetachVirtualGamepad(JoystickId id);

} // namespace host::gamepad
