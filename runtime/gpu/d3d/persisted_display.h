#pragma once

#include <cstdint>

namespace d3d {

// Writes display.bin whole (a temporary moved over the old file) from the front buffer's words,
// its pixels and the boot's display flag and name; false, logged, when it could not be written.
bool WritePersistedDisplay(uint32_t common, uint32_t format, uint32_t size, const uint8_t* pixels,
                           uint32_t bytes);

} // namespace d3d
