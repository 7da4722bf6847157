#pragma once

// The guest socket table: guest handles from 0x100 in steps of 4, never reused within a process,
// each backed by one non-blocking host socket. Guarded by the network lock.

#include <cstdint>

#include "runtime/devices/xnet/xnet.h"

namespace xnet {

inline constexpr uint32_t FIRST_SOCKET_HANDLE = 0x100;
inline constexpr uint32_t SOCKET_HANDLE_STEP = 4;

struct SocketRecord {
    ws::Socket host = ws::NO_SOCKET;
    uint8_t datagram = 0;     // 1 UDP, 0 TCP
    uint8_t non_blocking = 0; // the guest's FIONBIO; the host socket never blocks
    uint16_t bound_port = 0;  // network byte order, 0 until a bind through the layer
};

// A new guest handle for a host socket (already non-blocking).
uint32_t RegisterSocket(ws::Socket host, bool datagram);
// A copy of the record; the host socket is NO_SOCKET for a handle not in the table.
SocketRecord LookupSocket(uint32_t handle);
// The record itself, or null; the caller holds the network lock.
SocketRecord* FindSocketLocked(uint32_t handle);
// Closes the host socket and erases the record; false for an unknown handle. Network lock held.
bool EraseSocketLocked(uint32_t handle);

} // namespace xnet
