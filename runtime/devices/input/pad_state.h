#pragma once

// One controller port's state in the console's gamepad layout.

#include <cstdint>

namespace input {

inline constexpr uint32_t PORT_COUNT = 4;
inline constexpr uint32_t DIGITAL_CONTROLS = 8;
inline constexpr uint32_t ANALOG_CONTROLS = 8;

struct PadState {
    uint8_t connected = 0; // 1 when a gamepad or the keyboard feeds the port
    uint16_t buttons = 0;  // bit n = control n (0 to 7: up down left right start back, thumbs)
    uint8_t analog[ANALOG_CONTROLS] = {}; // controls 8 to 15 (a b x y black white, triggers)
    int16_t thumbLX = 0;                  // sticks: X grows to the right, Y upwards
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
};

// Field by field, so padding never makes equal states differ.
bool operator==(const PadState& a, const PadState& b);

} // namespace input
