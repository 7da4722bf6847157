#pragma once

// The datagram path under the socket calls: a receive reads the whole datagram into the thread's
// buffer, scatters it into the guest's buffers and learns public peers (the last public peer, a
// port map for peers behind port translation, the eight most recent peers); a send applies the
// port map and turns a broadcast into datagrams to the join peer, the recent peers and the LAN
// broadcast or the other loopback instances.
//
// Learning is gated: while the join peer is a public address, only its datagrams teach anything,
// so a stranger's datagram cannot redirect or receive the game's traffic.

#include <cstdint>
#include <vector>

#include "runtime/devices/xnet/xnet.h"

namespace xnet {

inline constexpr uint32_t RECEIVE_BUFFER_BYTES = 65536;
inline constexpr uint32_t MAX_RECENT_PEERS = 8;
// More descriptors than any datagram could fill is a broken count.
inline constexpr uint32_t MAX_BUFFER_DESCRIPTORS = 1024;

struct GuestBuffer {
    uint32_t address = 0;
    uint32_t length = 0;
};
using BufferList = std::vector<GuestBuffer>;

// The guest's {length, address} descriptors; 0 with the list, else WSAEFAULT when the array or a
// buffer is not committed guest memory, or WSAEINVAL for a count above MAX_BUFFER_DESCRIPTORS.
int32_t ReadBufferList(uint32_t descriptors, uint32_t count, BufferList& list);

// One datagram from `handle`'s host socket into `buffers` (network lock held): the bytes stored,
// or -1 with `error` (connection resets given as WSAEWOULDBLOCK). The source address and its
// length go to `source` and `source_length` when they are not 0.
long ReceiveDatagram(uint32_t handle, ws::Socket host, const BufferList& buffers, uint32_t source,
                     uint32_t source_length, int32_t& error);

// Sends `bytes`: on the connected socket when `to` is null, else to `to` through the port map, or
// as a broadcast. The host's result, or -1 with `error`.
long SendDatagram(uint32_t handle, ws::Socket host, const uint8_t* bytes, uint32_t length,
                  const ws::SocketAddress* to, int32_t& error);

// The peers learnt so far, oldest first, and the port-map entry for (local port, peer), 0 when
// there is none; for diagnostics and tests.
std::vector<uint32_t> RecentPeers();
uint16_t MappedPort(uint16_t local_port, uint32_t peer);

} // namespace xnet
