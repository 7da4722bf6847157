#pragma once

// Edition B's window callback: the practice-recording keys, the frame-data keys, the close log.

#include <cstdint>

namespace edition {

// A key the recordings take (true) reaches nothing else; every other message is logged when it
// closes the window and answered as not handled.
bool OnWindowMessage(void* window, uint32_t message, uint64_t wparam, int64_t lparam,
                     int64_t* result);

} // namespace edition
