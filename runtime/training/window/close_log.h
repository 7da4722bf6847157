#pragma once

// Why the game window is asked to close: each close, session-end and system close command is
// logged with the foreground window's process, so a close from another program shows.

#include <cstdint>

namespace window {

// Logs the message when it is one of those; never handles it (always false).
bool LogCloseMessage(uint32_t message, uint64_t wparam);

} // namespace window
