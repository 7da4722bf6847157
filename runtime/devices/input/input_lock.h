#pragma once

// The input lock: ports, gamepads, the live controls and the controls file's reader state. Taken
// inside the console services lock, never around it; the edition's pad and rumble callbacks run
// outside it.

#include <mutex>

namespace input {

std::mutex& InputLock();

} // namespace input
