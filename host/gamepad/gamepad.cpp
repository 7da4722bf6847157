#include "host/gamepad/gamepad.h"

#include <SDL.h>

namespace host::gamepad {

namespace {

// SDL2 counts joysticks from 0; SDL3 ids are never 0, so ids here are SDL2's plus one.
JoystickId IdOf(SDL_JoystickID instance) {
    return static_cast<JoystickId>(instance) + 1;
}

// The device index of a joystick id, or -1.
int IndexOf(JoystickId id) {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (IdOf(SDL_JoystickGetDeviceInstanceID(i)) == id) {
            return i;
        }
    }
    return -1;
}

} // namespace

bool WasInit() {
    return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
}

bool InitSubSystem() {
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

std::vector<JoystickId> GetGamepads() {
    std::vector<JoystickId> ids;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_IsGameController(i)) {
            ids.push_back(IdOf(SDL_JoystickGetDeviceInstanceID(i)));
        }
    }
    return ids;
}

std::string GetGamepadNameForID(JoystickId id) {
    const int index = IndexOf(id);
    if (index < 0) {
        return {};
    }
    const char* name = SDL_GameControllerNameForIndex(index);
    return name ? name : "";
}

JoystickId AttachVirtualGamepad(const std::string& name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name.c_str();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        return 0;
    }
    return IdOf(SDL_JoystickGetDeviceInstanceID(index));
}

bool DetachVirtualGamepad(JoystickId id) {
    const int index = IndexOf(id);
    return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}

} // namespace host::gamepad
