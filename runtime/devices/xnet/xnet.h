#pragma once

// The console network library on host sockets over IPv4: what the layer knows about addresses,
// its one-time start-up, and the state the socket and datagram calls share. Addresses are in
// network byte order (first octet in the lowest byte), as they sit in a socket address.
//
// Locks: the network lock guards the socket table, the pending overlapped receives, the address
// book and the registered key id; the peer lock (port map, recent peers) is taken inside it or
// alone, never the other way round; the join peer's own lock is taken with neither held.

#include <cstdint>
#include <mutex>
#include <string>

#include "host/winsock/socket_calls.h"

namespace xnet {

namespace ws = host::winsock;

inline constexpr uint32_t SOCKET_ERROR = 0xFFFFFFFF;
inline constexpr int32_t STATUS_PENDING = 259;
inline constexpr int32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr int32_t ERROR_IO_INCOMPLETE = 996;
inline constexpr int32_t ERROR_IO_PENDING = 997;
inline constexpr int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr uint32_t BROADCAST_ADDRESS = 0xFFFFFFFF;
inline constexpr uint32_t MAX_LOOPBACK_INSTANCE = 8;

using Guard = std::lock_guard<std::mutex>;
std::mutex& NetworkLock();
std::mutex& PeerLock();

// The one-time start-up: local address, trace line, poll thread. Any thread, any number of
// times; concurrent first callers wait until the first one is through.
void Startup();
// The instance number (0: LAN mode) and the local address, valid after Startup.
uint32_t InstanceNumber();
uint32_t LocalAddress();

// 127.0.0.N in network byte order.
constexpr uint32_t LoopbackAddress(uint32_t n) {
    return 0x7F | n << 24;
}

// 10/8, 127/8, 172.16/12, 192.168/16 and 169.254/16; every other address, 0 included, is public.
bool IsPrivateAddress(uint32_t address);
// "a.b.c.d" in memory order; the endpoint adds ":" and the port in host byte order.
std::string FormatAddress(uint32_t address);
std::string FormatEndpoint(const ws::SocketAddress& address);

// The join peer from the join_ip setting, resolved once per text; 0 for none. Called with neither
// lock held.
uint32_t ResolveJoinPeer();
// The address the last ResolveJoinPeer gave, without a lookup (safe under the locks).
uint32_t CachedJoinPeer();

// The last public peer heard from, 0 for none.
uint32_t LastPublicPeer();
uint32_t ExchangeLastPublicPeer(uint32_t address);

// The calling thread's last network error; never cleared by a success.
int32_t LastError();
void SetLastError(int32_t error);
// Sets the error and gives the guest's -1.
uint32_t Fail(int32_t error);

// Closes every guest socket and forgets the pending overlapped receives, completing none; the
// relaunch calls it before the next process starts.
void CloseAllSockets();

} // namespace xnet
