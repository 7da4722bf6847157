#pragma once

// Edition B's overlay copy: the game shows an overlay surface by copying it onto the back buffer
// on the CPU, scaled to the nearest pixel, and then presents the frame.

#include <cstdint>

namespace edition_b {

// Words of the graphics device record (its address is the word at DEVICE_WORD).
inline constexpr uint32_t DEVICE_OVERLAY_FROM = 0x2580; // copied into DEVICE_OVERLAY_TO
inline constexpr uint32_t DEVICE_OVERLAY_TO = 0x2BA8;
inline constexpr uint32_t DEVICE_BACK_BUFFER = 0x21C0; // the back buffer's surface header
// The game's present, called with 0 after the copy.
inline constexpr uint32_t OVERLAY_PRESENT = 0x001DE920;

} // namespace edition_b
