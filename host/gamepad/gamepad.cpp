/*
 * Maps gamepad calls keyed by stable joystick ids onto SDL2, which opens and names devices by an
 * index that shifts as devices come and go. Calls that take an id therefore look up the index and
 * use it under one hold of SDL's joystick lock. Open gamepads are SDL's own controller pointers
 * under another type. Virtual pads add a map from id to a heap record, which SDL's rumble callback
 * writes and VirtualRumble reads.
 */
#include "host/gamepad/gamepad.h"

#include <SDL.h>
#include <algorithm>
#include <map>
#include <mutex>

namespace host::gamepad {

namespace {

// SDL2 counts joysticks from 0; SDL3 ids are never 0, so ids here are SDL2's plus one.
JoystickId IdOf(SDL_JoystickID instance) {
    // Instance 0 becomes id 1, and SDL's -1 for an unknown device wraps round to 0, the "none" id.
    return static_cast<JoystickId>(instance) + 1;
}

// The device index of a joystick id, or -1.
int IndexOf(JoystickId id) {
    // The result holds only while the caller keeps SDL_LockJoysticks; after that the same index
    // may mean another device.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (IdOf(SDL_JoystickGetDeviceInstanceID(i)) == id) {
            return i;
        }
    }
    return -1;
}

SDL_GameController* Native(Gamepad* gamepad) {
    return reinterpret_cast<SDL_GameController*>(gamepad);
}

// SDL keeps this record's address as callback userdata, so it must stay allocated for as long as a
// rumble callback can come.
struct VirtualPad {
    SDL_Joystick* joystick = nullptr;
    Rumble rumble;
};

// Guards the map and the rumble records. RecordRumble takes it while SDL holds the joystick lock,
// so no code here calls SDL with this lock held: the opposite order could deadlock.
std::mutex g_virtual_lock;
std::map<JoystickId, VirtualPad*> g_virtual;

int RecordRumble(void* userdata, Uint16 low, Uint16 high) {
    const std::lock_guard lock(g_virtual_lock);
    Rumble& rumble = static_cast<VirtualPad*>(userdata)->rumble;
    ++rumble.calls;
    rumble.low_frequency = low;
    rumble.high_frequency = high;
    return 0;
}

SDL_Joystick* VirtualJoystick(JoystickId id) {
    const std::lock_guard lock(g_virtual_lock);
    const auto found = g_virtual.find(id);
    return found == g_virtual.end() ? nullptr : found->second->joystick;
}

} // namespace

bool WasInit() {
    return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
}

bool InitSubSystem() {
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // The program keeps its own SIGINT and SIGTERM: SDL's would turn them into quit events
    // nobody reads, and the process would no longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void QuitSubSystem() {
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SetHint(const char* name, const char* value) {
    SDL_SetHint(name, value);
}

std::string GetError() {
    const char* text = SDL_GetError();
    return text ? text : "";
}

int GetVersion() {
    SDL_version version;
    SDL_GetVersion(&version);
    // Minor and patch get three decimal digits each, so versions compare as plain integers while
    // both stay below 1000.
    return version.major * 1000000 + version.minor * 1000 + version.patch;
}

uint64_t GetTicks() {
    return SDL_GetTicks64();
}

void DisableEvents() {
    // SDL switches controller and joystick events separately, so both are turned off. Without them
    // the state is refreshed by UpdateGamepads.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
}

void UpdateGamepads() {
    SDL_GameControllerUpdate();
}

std::vector<JoystickId> GetGamepads() {
    std::vector<JoystickId> ids;
    SDL_LockJoysticks();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // Joysticks for which SDL has no controller mapping are left out.
        if (SDL_IsGameController(i)) {
            ids.push_back(IdOf(SDL_JoystickGetDeviceInstanceID(i)));
        }
    }
    SDL_UnlockJoysticks();
    return ids;
}

std::string GetGamepadNameForID(JoystickId id) {
    SDL_LockJoysticks();
    const int index = IndexOf(id);
    const char* name = index < 0 ? nullptr : SDL_GameControllerNameForIndex(index);
    // Copied before the unlock, because the text belongs to SDL and may go with the device.
    std::string text = name ? name : "";
    SDL_UnlockJoysticks();
    return text;
}

Gamepad* OpenGamepad(JoystickId id) {
    SDL_LockJoysticks();
    const int index = IndexOf(id);
    SDL_GameController* controller = nullptr;
    if (index < 0) {
        // Sets SDL's error text so that GetError explains an unknown id just as it does a failed
        // open.
        SDL_SetError("no gamepad with id %u", id);
    } else {
        controller = SDL_GameControllerOpen(index);
    }
    SDL_UnlockJoysticks();
    return reinterpret_cast<Gamepad*>(controller);
}

void CloseGamepad(Gamepad* gamepad) {
    if (gamepad) {
        SDL_GameControllerClose(Native(gamepad));
    }
}

bool GamepadConnected(Gamepad* gamepad) {
    return gamepad && SDL_GameControllerGetAttached(Native(gamepad)) == SDL_TRUE;
}

JoystickId GetGamepadID(Gamepad* gamepad) {
    SDL_Joystick* joystick = gamepad ? SDL_GameControllerGetJoystick(Native(gamepad)) : nullptr;
    return joystick ? IdOf(SDL_JoystickInstanceID(joystick)) : 0;
}

std::string GetGamepadName(Gamepad* gamepad) {
    const char* name = gamepad ? SDL_GameControllerName(Native(gamepad)) : nullptr;
    return name ? name : "";
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
    if (!gamepad || button < 0 || button >= BUTTON_COUNT) {
        return false;
    }
    return SDL_GameControllerGetButton(Native(gamepad),
                                       static_cast<SDL_GameControllerButton>(button)) != 0;
}

int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
    if (!gamepad || axis < 0 || axis >= AXIS_COUNT) {
        return 0;
    }
    return SDL_GameControllerGetAxis(Native(gamepad), static_cast<SDL_GameControllerAxis>(axis));
}

bool RumbleGamepad(Gamepad* gamepad, uint16_t low_frequency, uint16_t high_frequency,
                   uint32_t duration_ms) {
    return gamepad && SDL_GameControllerRumble(Native(gamepad), low_frequency, high_frequency,
                                               duration_ms) == 0;
}

JoystickId AttachVirtualGamepad(const std::string& name) {
    auto* pad = new VirtualPad;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // The joystick gets as many axes and buttons as a controller has, which lets SetVirtualButton
    // and SetVirtualAxis pass their numbers straight through.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name.c_str();
    desc.userdata = pad;
    desc.Rumble = RecordRumble;
    // Held from the attach until the id is read and the joystick opened, so the index cannot shift
    // in between.
    SDL_LockJoysticks();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    JoystickId id = 0;
    if (index >= 0) {
        id = IdOf(SDL_JoystickGetDeviceInstanceID(index));
        pad->joystick = SDL_JoystickOpen(index);
    }
    SDL_UnlockJoysticks();
    if (id == 0) {
        delete pad;
        return 0;
    }
    const std::lock_guard lock(g_virtual_lock);
    g_virtual[id] = pad;
    return id;
}

bool DetachVirtualGamepad(JoystickId id) {
    VirtualPad* pad = nullptr;
    {
        const std::lock_guard lock(g_virtual_lock);
        const auto found = g_virtual.find(id);
        if (found != g_virtual.end()) {
            pad = found->second;
            // Removed from the map before the handle is closed, so later SetVirtualButton and
            // SetVirtualAxis calls no longer find it.
            g_virtual.erase(found);
        }
    }
    SDL_LockJoysticks();
    const int index = IndexOf(id);
    const bool detached = index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
    SDL_UnlockJoysticks();
    if (pad) {
        if (pad->joystick) {
            SDL_JoystickClose(pad->joystick);
        }
        // If the record goes back into the map below, the null handle makes the virtual setters
        // return false instead of using a closed joystick.
        pad->joystick = nullptr;
        if (detached) {
            // Detached under the joystick lock, which every rumble call holds: SDL calls no
            // callback of this device any more, even where it is still open.
            delete pad;
        } else {
            // Still attached, so its rumble callback may yet come: keep the record.
            const std::lock_guard lock(g_virtual_lock);
            g_virtual[id] = pad;
        }
    }
    return detached;
}

bool SetVirtualButton(JoystickId id, int button, bool down) {
    SDL_Joystick* joystick = VirtualJoystick(id);
    return joystick && SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0) == 0;
}

bool SetVirtualAxis(JoystickId id, int axis, int16_t value) {
    SDL_Joystick* joystick = VirtualJoystick(id);
    int32_t raw = value;
    if (axis == AXIS_LEFT_TRIGGER || axis == AXIS_RIGHT_TRIGGER) {
        // SDL scales a trigger's whole joystick range onto 0..32767: the raw value that reads
        // back as exactly `value`.
        const int32_t pressure = std::max<int32_t>(value, 0);
        // The division rounds up: pressure 1 gives 98301 / 32767 = 3, raw -32765, while rounding
        // down would give 2, which reads back as 0. Pressure 32767 gives 65535, raw 32767. The
        // largest sum, 2147418111, still fits int32_t.
        raw = (pressure * 65535 + 32766) / 32767 - 32768;
    }
    return joystick && SDL_JoystickSetVirtualAxis(joystick, axis, static_cast<Sint16>(raw)) == 0;
}

Rumble VirtualRumble(JoystickId id) {
    const std::lock_guard lock(g_virtual_lock);
    const auto found = g_virtual.find(id);
    // Copied under the lock, so the three fields come from the same rumble call; an unknown id
    // gives zeros.
    return found == g_virtual.end() ? Rumble{} : found->second->rumble;
}

} // namespace host::gamepad
