#pragma once

// The guest socket table: guest handles from 0x100 in steps of 4, never reused within a process,
// each backed by one non-blocking host socket. Guarded by the network lock.

#include <cstdint>
#include <memory>

#include "runtime/devices/xnet/xnet.h"

namespace xnet {

inline constexpr uint32_t FIRST_SOCKET_HANDLE = 0x100;
inline constexpr uint32_t SOCKET_HANDLE_STEP = 4;

// Closes its host socket when the last holder lets go. A call that waits on a socket holds it, so
// a close by another thread cannot hand the descriptor number to a new socket under the wait.
struct HostSocket {
    ws::Socket fd;
    explicit HostSocket(ws::Socket socket) : fd(socket) {}
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;
    ~HostSocket() { ws::Close(fd); }
};

struct SocketRecord {
    ws::Socket host = ws::NO_SOCKET;
    std::shared_ptr<const HostSocket> owner; // holds `host` open
    uint8_t datagram = 0;                    // 1 UDP, 0 TCP
    uint8_t non_blocking = 0;                // the guest's FIONBIO; the host socket never blocks
    uint16_t bound_port = 0;                 // network byte order, 0 until a bind through the layer
};

// A new guest handle for a host socket (already non-blocking).
uint32_t RegisterSocket(ws::Socket host, bool datagram);
// A copy of the record (holding its host socket open); the host socket is NO_SOCKET for a handle
// not in the table.
SocketRecord LookupSocket(uint32_t handle);
// The record itself, or null; the caller holds the network lock.
SocketRecord* FindSocketLocked(uint32_t handle);
// Erases the record, which closes the host socket once no call holds it; false for an unknown
// handle. Network lock held.
bool EraseSocketLocked(uint32_t handle);

} // namespace xnet
