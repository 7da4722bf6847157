/*
 * Deals host gamepads to four ports and reads them, together with the keyboard on port 0, into the
 * console's pad layout. ReadPad and MenuButtons first poll for pads that came or went; a new one
 * is opened, ChoosePort picks its port and Deal stores or closes it. The slots and the live
 * controls are shared under the input lock, which is not recursive: Init, ReadPad, MenuButtons and
 * SetRumble take it, while the polling and port functions expect it to be held. No gamepad is read
 * until Init has started SDL.
 */
#include "runtime/devices/input/ports.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "host/gamepad/gamepad.h"
#include "host/keyboard/keyboard.h"
#include "runtime/devices/input/controls.h"
#include "runtime/devices/input/controls_file.h"
#include "runtime/devices/input/input_lock.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

namespace input {

namespace {

namespace pad = host::gamepad;

constexpr int NO_PORT = -1;
constexpr int PLAYER2_PORT = 1;
constexpr uint8_t PRESSED = 255;
// A digital control counts as pressed from this pressure on.
constexpr uint8_t DIGITAL_THRESHOLD = 31;
constexpr uint32_t MENU_BUTTON_BITS[4] = {0x1000, 0x2000, 0x4000, 0x8000};

// A null `gamepad` marks an empty port. The handle is a raw pointer, so moving a Slot leaves a
// copy behind, and the source must be reset to keep one owner.
struct Slot {
    pad::Gamepad* gamepad = nullptr;
    pad::JoystickId id = 0;
    std::string name;
};

struct Ports {
    std::array<Slot, PORT_COUNT> slots;
    bool sdl_started = false;
    bool sdl_tried = false; // a failed start is not tried again
    uint64_t last_tick = 0;
    bool tick_seen = false;
    std::optional<bool> keyboard_allowed;
    std::set<pad::JoystickId> offered;
};

Ports& State() {
    static Ports ports;
    return ports;
}

// An empty setting matches no pad, not even one without a name.
bool IsPlayer2(const std::string& name) {
    const std::string& player2 = LiveControls().player2;
    return !player2.empty() && SameName(name, player2);
}

const char* Player2Note(const std::string& name) {
    return IsPlayer2(name) ? " (player 2's)" : "";
}

int FirstEmpty(std::initializer_list<int> order) {
    for (const int port : order) {
        if (!State().slots[static_cast<size_t>(port)].gamepad) {
            return port;
        }
    }
    return NO_PORT;
}

void Close(Slot& slot) {
    pad::CloseGamepad(slot.gamepad);
    slot = Slot{};
}

// Puts a gamepad on the port ChoosePort answers, or closes it.
void Deal(Slot slot, bool plugged_in) {
    // Must come before the store below, since ChoosePort may itself move another pad to free the
    // port it returns.
    const int port = ChoosePort(slot.name);
    if (port == NO_PORT) {
        logMessage(1, "input: no port free for %s", slot.name.c_str());
        Close(slot);
        return;
    }
    State().slots[static_cast<size_t>(port)] = std::move(slot);
    const std::string& name = State().slots[static_cast<size_t>(port)].name;
    if (plugged_in) {
        logMessage(1, "input: controller %d plugged in: %s%s", port + 1, name.c_str(),
                   Player2Note(name));
    } else {
        logMessage(1, "input: controller %d: %s%s", port + 1, name.c_str(), Player2Note(name));
    }
}

// Several rows may drive one control: an analog one keeps the strongest value, a digital one is
// pressed if at least one of them is.
void ReadGamepad(const Controls& controls, pad::Gamepad* gamepad, PadState& state) {
    state.connected = 1;
    for (int row = 0; row < PAD_ROW_COUNT; ++row) {
        const int32_t control = controls.buttonMap[static_cast<size_t>(row)];
        if (control < 0 || control >= CONTROL_COUNT) {
            continue;
        }
        const int source = PAD_ROW_SOURCES[static_cast<size_t>(row)];
        uint8_t value = 0;
        if (row == ROW_LEFT_TRIGGER || row == ROW_RIGHT_TRIGGER) {
            const int16_t axis = pad::GetGamepadAxis(gamepad, source);
            // The positive half of the axis shrinks to a byte: 32767 >> 7 is 255, 4000 gives 31,
            // and values up to 127 give 0.
            value = axis > 0 ? static_cast<uint8_t>(axis >> 7) : 0;
        } else {
            value = pad::GetGamepadButton(gamepad, source) ? PRESSED : 0;
        }
        if (control >= static_cast<int32_t>(DIGITAL_CONTROLS)) {
            uint8_t& analog = state.analog[control - DIGITAL_CONTROLS];
            analog = std::max(analog, value);
        } else if (value >= DIGITAL_THRESHOLD) {
            state.buttons = static_cast<uint16_t>(state.buttons | (1u << control));
        }
    }
    // Host axes grow downwards; NOT maps -32768..32767 onto 32767..-32768 exactly.
    state.thumbLX = pad::GetGamepadAxis(gamepad, pad::AXIS_LEFTX);
    state.thumbLY = static_cast<int16_t>(~pad::GetGamepadAxis(gamepad, pad::AXIS_LEFTY));
    state.thumbRX = pad::GetGamepadAxis(gamepad, pad::AXIS_RIGHTX);
    state.thumbRY = static_cast<int16_t>(~pad::GetGamepadAxis(gamepad, pad::AXIS_RIGHTY));
}

void ReadKeyboard(const Controls& controls, PadState& state) {
    // Set before the foreground test, so the port does not look unplugged while another window is
    // in front.
    state.connected = 1;
    if (!host::keyboard::ForegroundIsOurs()) {
        return;
    }
    for (int control = 0; control < CONTROL_COUNT; ++control) {
        for (const uint32_t key : controls.keys[static_cast<size_t>(control)]) {
            if (!host::keyboard::KeyDown(key)) {
                continue;
            }
            if (control < static_cast<int>(DIGITAL_CONTROLS)) {
                state.buttons = static_cast<uint16_t>(state.buttons | (1u << control));
            } else {
                state.analog[control - DIGITAL_CONTROLS] = PRESSED;
            }
        }
    }
}

} // namespace

std::mutex& InputLock() {
    static std::mutex lock;
    return lock;
}

void Init() {
    {
        const std::lock_guard lock(InputLock());
        LoadControls();
        if (State().sdl_tried) {
            return;
        }
        State().sdl_tried = true;
    }
    // Most of these concern Windows back ends; background events keep the pads live while
    // another window is in front.
    pad::SetHint("SDL_JOYSTICK_THREAD", "1");
    pad::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    pad::SetHint("SDL_JOYSTICK_WGI", "1");
    pad::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    pad::SetHint("SDL_XINPUT_ENABLED", "1");
    pad::SetHint("SDL_JOYSTICK_DIRECTINPUT", "0");
    // Buttons 0 to 3 are where they sit, whatever the pad prints on them.
    pad::SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    if (!pad::InitSubSystem()) {
        logMessage(3, "input: SDL failed to start, no controllers: %s", pad::GetError().c_str());
        return;
    }
    // The window thread owns SDL's one event queue; controllers are polled instead. Switching
    // the events off also drops those queued while SDL started.
    pad::DisableEvents();
    const int version = pad::GetVersion();
    // The version is packed in decimal: 3002010 prints as 3.2.10.
    logMessage(1, "input: SDL %d.%d.%d", version / 1000000, version / 1000 % 1000, version % 1000);
    const std::lock_guard lock(InputLock());
    State().sdl_started = true;
    for (const pad::JoystickId id : pad::GetGamepads()) {
        State().offered.insert(id);
        OnGamepadAdded(id);
    }
}

void PollDevices() {
    Ports& ports = State();
    if (!ports.sdl_started) {
        return;
    }
    const uint64_t tick = pad::GetTicks();
    // Polls within the same tick share a single update, so reading four ports in a row need not
    // query the devices four times. `tick_seen` lets a first tick of 0 through.
    if (ports.tick_seen && tick == ports.last_tick) {
        return;
    }
    ports.tick_seen = true;
    ports.last_tick = tick;
    pad::UpdateGamepads();
    const std::vector<pad::JoystickId> present = pad::GetGamepads();
    for (uint32_t port = 0; port < PORT_COUNT; ++port) {
        Slot& slot = ports.slots[port];
        // Departed pads go first, so a port freed here can serve a pad that arrives in the same
        // poll.
        if (slot.gamepad && (!pad::GamepadConnected(slot.gamepad) ||
                             std::find(present.begin(), present.end(), slot.id) == present.end())) {
            Close(slot);
            logMessage(1, "input: controller %u unplugged", port + 1);
        }
    }
    // Ids of gamepads gone stay in the set: SDL never gives an id twice.
    for (const pad::JoystickId id : present) {
        // Marked even if opening fails or no port is free, so such a pad is not tried again at
        // each poll; plugging it in anew brings a new id.
        if (ports.offered.insert(id).second) {
            OnGamepadAdded(id);
        }
    }
}

void OnGamepadAdded(uint32_t instance_id) {
    Ports& ports = State();
    for (const Slot& slot : ports.slots) {
        if (slot.gamepad && slot.id == instance_id) {
            return;
        }
    }
    pad::Gamepad* gamepad = pad::OpenGamepad(instance_id);
    if (!gamepad) {
        logMessage(1, "input: a controller failed to open: %s", pad::GetError().c_str());
        return;
    }
    Deal(Slot{gamepad, instance_id, pad::GetGamepadName(gamepad)}, true);
}

// Can change the slots as well as answer. With a player 2 name set, index 1 is kept for the pad of
// that name and the others share 0, 2 and 3. If another pad sits on index 1 when player 2's
// arrives, it is moved to a free port first, or keeps its place when there is none.
int ChoosePort(const std::string& gamepad_name) {
    if (LiveControls().player2.empty()) {
        return FirstEmpty({0, 1, 2, 3});
    }
    if (!IsPlayer2(gamepad_name)) {
        return FirstEmpty({0, 2, 3});
    }
    Slot& second = State().slots[PLAYER2_PORT];
    if (!second.gamepad) {
        return PLAYER2_PORT;
    }
    if (IsPlayer2(second.name)) {
        // A second pad of the same name gets no port, even when others are empty.
        return NO_PORT;
    }
    const int port = FirstEmpty({0, 2, 3});
    if (port == NO_PORT) {
        return NO_PORT;
    }
    State().slots[static_cast<size_t>(port)] = std::move(second);
    second = Slot{};
    logMessage(1, "input: controller moved to port %d for player 2's", port + 1);
    return PLAYER2_PORT;
}

void ReassignPorts() {
    std::array<Slot, PORT_COUNT> aside;
    // Empties every port at once, so ChoosePort deals as if the pads had just arrived.
    std::swap(aside, State().slots);
    const bool player2_set = !LiveControls().player2.empty();
    // Player 2's pad goes first and so finds its port empty. With no name set, the first pass
    // matches nothing and the second packs the pads into the ports from 0 upwards.
    for (const bool player2_pass : {true, false}) {
        for (Slot& slot : aside) {
            if (!slot.gamepad || (player2_set && IsPlayer2(slot.name)) != player2_pass) {
                continue;
            }
            Deal(std::move(slot), false);
            slot = Slot{};
        }
    }
}

// Read once and cached. An unset switch allows the keyboard; 0 or text that does not begin with a
// number turns it off.
bool KeyboardEnabled() {
    Ports& ports = State();
    if (!ports.keyboard_allowed) {
        const char* value = switchValue("KEYBOARD");
        ports.keyboard_allowed = !value || std::strtoll(value, nullptr, 10) != 0;
    }
    return *ports.keyboard_allowed;
}

PadState ReadPad(uint32_t port) {
    PadState state;
    {
        const std::lock_guard lock(InputLock());
        PollDevices();
        // May deal the ports afresh, so the slot is looked up only after it.
        LoadControls();
        const Controls& controls = LiveControls();
        if (port < PORT_COUNT) {
            if (pad::Gamepad* gamepad = State().slots[port].gamepad) {
                ReadGamepad(controls, gamepad, state);
            }
        }
        // The keyboard adds to what the gamepad on port 0 gave, so both can play at once.
        if (port == 0 && KeyboardEnabled() && controls.keyboard) {
            ReadKeyboard(controls, state);
        }
    }
    if (const auto callback = editionInfo().onPadRead) {
        callback(port, &state);
    }
    return state;
}

// Reads host buttons 0 to 3 directly, past the button map, and merges all pads: button 0 on one
// and button 3 on another give 0x9000.
uint32_t MenuButtons() {
    const std::lock_guard lock(InputLock());
    PollDevices();
    uint32_t mask = 0;
    for (const Slot& slot : State().slots) {
        if (!slot.gamepad) {
            continue;
        }
        for (int button = 0; button < 4; ++button) {
            if (pad::GetGamepadButton(slot.gamepad, button)) {
                mask |= MENU_BUTTON_BITS[button];
            }
        }
    }
    return mask;
}

void SetRumble(uint32_t port, uint16_t left, uint16_t right) {
    // The callback is handed the addresses of the local strengths, so what it writes there is what
    // the gamepad receives.
    if (const auto callback = editionInfo().onRumble) {
        callback(port, &left, &right);
    }
    const std::lock_guard lock(InputLock());
    if (port < PORT_COUNT) {
        if (pad::Gamepad* gamepad = State().slots[port].gamepad) {
            pad::RumbleGamepad(gamepad, left, right, 0);
        }
    }
}

} // namespace input
