#pragma once

// Game controllers in SDL3's terms (gamepads named by joystick id, SDL3's button and axis
// numbers), on SDL2's game-controller API until SDL3 is available; moving to SDL3 changes this
// folder only. Every call may come from any thread: SDL serialises its joystick state itself.

#include <cstdint>
#include <string>
#include <vector>

namespace host::gamepad {

using JoystickId = uint32_t;

// An open gamepad; null is none.
struct Gamepad;

// SDL3's button numbers (SDL2 numbers them the same with positional face buttons).
enum Button : int {
    BUTTON_SOUTH = 0,
    BUTTON_EAST = 1,
    BUTTON_WEST = 2,
    BUTTON_NORTH = 3,
    BUTTON_BACK = 4,
    BUTTON_GUIDE = 5,
    BUTTON_START = 6,
    BUTTON_LEFT_STICK = 7,
    BUTTON_RIGHT_STICK = 8,
    BUTTON_LEFT_SHOULDER = 9,
    BUTTON_RIGHT_SHOULDER = 10,
    BUTTON_DPAD_UP = 11,
    BUTTON_DPAD_DOWN = 12,
    BUTTON_DPAD_LEFT = 13,
    BUTTON_DPAD_RIGHT = 14,
    BUTTON_MISC1 = 15,
    BUTTON_RIGHT_PADDLE1 = 16,
    BUTTON_LEFT_PADDLE1 = 17,
    BUTTON_RIGHT_PADDLE2 = 18,
    BUTTON_LEFT_PADDLE2 = 19,
    BUTTON_TOUCHPAD = 20,
    BUTTON_COUNT = 21,
};

enum Axis : int {
    AXIS_LEFTX = 0,
    AXIS_LEFTY = 1,
    AXIS_RIGHTX = 2,
    AXIS_RIGHTY = 3,
    AXIS_LEFT_TRIGGER = 4,
    AXIS_RIGHT_TRIGGER = 5,
    AXIS_COUNT = 6,
};

// SDL_WasInit(SDL_INIT_GAMEPAD)
bool WasInit();
// SDL_InitSubSystem(SDL_INIT_GAMEPAD); false when it fails. Sets the hint that makes buttons 0
// to 3 the positional south, east, west and north first.
bool InitSubSystem();
// SDL_QuitSubSystem(SDL_INIT_GAMEPAD): one call for each InitSubSystem that succeeded.
void QuitSubSystem();
// SDL_SetHint; call before InitSubSystem.
void SetHint(const char* name, const char* value);
// SDL_GetError
std::string GetError();
// SDL_GetVersion: major * 1,000,000 + minor * 1,000 + micro of the linked library.
int GetVersion();

// SDL_GetTicks: milliseconds since SDL started.
uint64_t GetTicks();

// SDL_SetGamepadEventsEnabled(false) and SDL_SetJoystickEventsEnabled(false): no controller
// event reaches the shared event queue; the state is read by polling.
void DisableEvents();
// SDL_UpdateGamepads: takes the devices' new state and notices devices coming and going.
void UpdateGamepads();

// SDL_GetGamepads: the ids of the connected gamepads.
std::vector<JoystickId> GetGamepads();
// SDL_GetGamepadNameForID: empty when the id is unknown or has no name.
std::string GetGamepadNameForID(JoystickId id);

// SDL_OpenGamepad: null on failure (GetError tells why).
Gamepad* OpenGamepad(JoystickId id);
// SDL_CloseGamepad; null is ignored.
void CloseGamepad(Gamepad* gamepad);
// SDL_GamepadConnected
bool GamepadConnected(Gamepad* gamepad);
// SDL_GetGamepadID
JoystickId GetGamepadID(Gamepad* gamepad);
// SDL_GetGamepadName: empty when it has none.
std::string GetGamepadName(Gamepad* gamepad);
// SDL_GetGamepadButton; false for a number out of range.
bool GetGamepadButton(Gamepad* gamepad, int button);
// SDL_GetGamepadAxis: -32768 to 32767 (triggers 0 to 32767); 0 for a number out of range.
int16_t GetGamepadAxis(Gamepad* gamepad, int axis);
// SDL_RumbleGamepad; a duration of 0 holds the strengths until the next call.
bool RumbleGamepad(Gamepad* gamepad, uint16_t low_frequency, uint16_t high_frequency,
                   uint32_t duration_ms);

// Virtual gamepads with the full layout, for tests. The state set here reaches the gamepad at
// the next UpdateGamepads.
// SDL_AttachVirtualJoystick; 0 when it fails.
JoystickId AttachVirtualGamepad(const std::string& name);
// SDL_DetachVirtualJoystick.
bool DetachVirtualGamepad(JoystickId id);
bool SetVirtualButton(JoystickId id, int button, bool down);
// Trigger values are pressures 0 to 32767, as GetGamepadAxis gives them back.
bool SetVirtualAxis(JoystickId id, int axis, int16_t value);
struct Rumble {
    uint32_t calls = 0;
    uint16_t low_frequency = 0;
    uint16_t high_frequency = 0;
};
// The last rumble a virtual gamepad was given.
Rumble VirtualRumble(JoystickId id);

} // namespace host::gamepad
