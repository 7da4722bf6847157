// The debug monitor's timed presses: one slot per port, held until a game frame.

#include <mutex>
#include <system_error>

#include "runtime/devices/input/pad_state.h"
#include "runtime/shell/fatal.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/pads/pads.h"

namespace pads {

namespace {

std::mutex g_press_lock;
TimedPress g_presses[input::PORT_COUNT];

// A lock that cannot be taken leaves the presses in an unknown state: the process stops.
std::unique_lock<std::mutex> lockPresses() {
    try {
        return std::unique_lock(g_press_lock);
    } catch (const std::system_error& error) {
        fatalError("The pad filter's timed presses cannot be locked.", error.what());
    }
}

} // namespace

void PressFor(uint32_t port, uint16_t digital, uint8_t analog, uint32_t frames) {
    if (port >= input::PORT_COUNT) {
        return;
    }
    const auto hold = lockPresses();
    g_presses[port] = {digital, analog, game::FrameCounter() + frames};
}

TimedPress PressOf(uint32_t port) {
    if (port >= input::PORT_COUNT) {
        return {};
    }
    const auto hold = lockPresses();
    return g_presses[port];
}

void ApplyTimedPress(uint32_t port, input::PadState& state) {
    if (port >= input::PORT_COUNT) {
        return;
    }
    const auto hold = lockPresses();
    const TimedPress& press = g_presses[port];
    if (game::FrameCounter() >= press.until_frame) {
        return;
    }
    state.connected = 1;
    state.buttons |= press.digital;
    for (uint32_t i = 0; i < input::ANALOG_CONTROLS; ++i) {
        if (press.analog & (1u << i)) {
            state.analog[i] = 255;
        }
    }
}

} // namespace pads
