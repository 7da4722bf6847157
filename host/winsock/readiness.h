#pragma once

// Waiting for sockets on poll(), which has no descriptor-number limit: one socket at a time for
// emulated blocking, or a list of sockets for the guest's select.

#include <cstddef>
#include <cstdint>

#include "host/winsock/winsock.h"

namespace host::winsock {

inline constexpr uint8_t READABLE = 1;    // data, a waiting connection, end of stream or an error
inline constexpr uint8_t WRITABLE = 2;    // room to send, a finished connect or an error
inline constexpr uint8_t EXCEPTIONAL = 4; // urgent data or a failed connect

struct PollEntry {
    Socket socket = NO_SOCKET;
    uint8_t wanted = 0;
    uint8_t ready = 0; // set by PollSockets
};

// Waits up to `timeout_ms` (negative: without limit) until one entry is ready; the count of
// entries with any readiness, 0 on time-out, -1 with `error` set.
int PollSockets(PollEntry* entries, size_t count, int timeout_ms, int& error);

// 1 when `socket` is readable (or writable when `for_writing`) within `timeout_ms`, 0 when not,
// -1 when the wait failed.
int WaitSocket(Socket socket, bool for_writing, int timeout_ms);

} // namespace host::winsock
