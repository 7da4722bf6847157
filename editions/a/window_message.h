#pragma once

// Edition A's window callback: the practice-recording keys first, then the frame-data keys.

#include <cstdint>

namespace edition {

// A key the recordings take (true) never reaches the frame-data overlay.
bool OnWindowMessage(void* window, uint32_t message, uint64_t wparam, int64_t lparam,
                     int64_t* result);

} // namespace edition
