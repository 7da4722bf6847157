/*
 * Moves datagrams between guest buffers and host sockets and learns from arriving traffic how to
 * reach public peers. A receive records the sender's address and its actual source port; later
 * sends look that port up, and broadcasts are repeated to the recent peers because a broadcast
 * does not cross the internet. The port map and the peer list are shared by threads under the peer
 * lock, which is released before data is sent.
 */
#include "runtime/devices/xnet/datagrams.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "runtime/devices/xnet/socket_table.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace xnet {

namespace {

// Peer lock. Never destroyed: the poll thread's receives learn until the process ends.
std::unordered_map<uint64_t, uint16_t>& g_port_map = *new std::unordered_map<uint64_t, uint16_t>;
// Peer lock as well. Holds each address once and at most MAX_RECENT_PEERS of them.
std::vector<uint32_t>& g_recent_peers = *new std::vector<uint32_t>; // oldest first

std::atomic<uint32_t> g_failed_receives{0};
std::atomic<uint32_t> g_cut_datagrams{0};
std::atomic<uint32_t> g_failed_sends{0};

uint64_t portKey(uint16_t local_port, uint32_t peer) {
    // The port fills bits 0 to 15 and the peer bits 16 to 47. Widening the peer to 64 bits before
    // the shift keeps its upper half. Port 0x1234 with peer 0x0A0B0C0D gives 0x0A0B0C0D1234.
    return uint64_t{local_port} | uint64_t{peer} << 16;
}

uint8_t* receiveBuffer() {
    // One buffer per thread lets receives run side by side without a lock. Its contents last until
    // the same thread receives again.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) {
        buffer = std::make_unique<uint8_t[]>(RECEIVE_BUFFER_BYTES);
    }
    return buffer.get();
}

bool shouldLearn(uint32_t source) {
    if (source == LocalAddress() || IsPrivateAddress(source)) {
        return false;
    }
    // A public join address limits learning to that one peer; with none, or a private one, any
    // public sender is learned. The cached value is used so that a receive does not wait for a
    // name lookup.
    const uint32_t join = CachedJoinPeer();
    return join == 0 || IsPrivateAddress(join) || source == join;
}

void learn(uint32_t handle, const ws::SocketAddress& source) {
    if (ExchangeLastPublicPeer(source.ip) != source.ip) {
        logMessage(1, "xnet: peer %s", FormatEndpoint(source).c_str());
    }
    const SocketRecord* record = FindSocketLocked(handle);
    Guard guard(PeerLock());
    if (record && record->bound_port != 0) {
        // Sends look this up by destination port, so the mapping applies when both sides use the
        // same port number. If a socket bound to 1000 hears from the peer's port 40000, a later
        // send to that peer's port 1000 goes to 40000.
        g_port_map[portKey(record->bound_port, source.ip)] = source.port;
    }
    // Removing the address before appending it avoids duplicates and moves an active peer to the
    // newest end, so the one dropped from the front is the peer heard from longest ago.
    std::erase(g_recent_peers, source.ip);
    g_recent_peers.push_back(source.ip);
    if (g_recent_peers.size() > MAX_RECENT_PEERS) {
        g_recent_peers.erase(g_recent_peers.begin());
    }
}

// The caller holds the peer lock. Without a mapping the port comes back unchanged.
uint16_t mappedPortLocked(uint16_t port, uint32_t peer) {
    const auto found = g_port_map.find(portKey(port, peer));
    return found == g_port_map.end() ? port : found->second;
}

long sendOne(ws::Socket host, const uint8_t* bytes, uint32_t length, ws::SocketAddress to,
             int32_t& error) {
    int host_error = 0;
    const long sent = ws::SendBytes(host, bytes, length, 0, &to, host_error);
    if (sent < 0) {
        error = host_error;
    }
    return sent;
}

long broadcast(ws::Socket host, const uint8_t* bytes, uint32_t length, const ws::SocketAddress& to,
               int32_t& error) {
    std::vector<ws::SocketAddress> targets;
    // Resolved before the peer lock is taken, since it may wait for a name lookup. The join target
    // keeps the port the game asked for.
    if (const uint32_t join = ResolveJoinPeer()) {
        ws::SocketAddress target = to;
        target.ip = join;
        targets.push_back(target);
    }
    {
        // Targets are only collected under the lock; the sending happens after it is released.
        Guard guard(PeerLock());
        for (const uint32_t peer : g_recent_peers) {
            ws::SocketAddress target = to;
            target.ip = peer;
            target.port = mappedPortLocked(to.port, peer);
            targets.push_back(target);
        }
    }
    // Errors of the extra copies are dropped: one unreachable peer must not make the game's
    // broadcast fail.
    int32_t ignored = 0;
    for (const ws::SocketAddress& target : targets) {
        sendOne(host, bytes, length, target, ignored);
    }
    const uint32_t instance = InstanceNumber();
    // Instance 0 also sends the real broadcast, and that result is the one reported. Other
    // instances send to each other instance's loopback address and report the full length whatever
    // became of the copies.
    if (instance == 0) {
        return sendOne(host, bytes, length, to, error);
    }
    for (uint32_t n = 1; n <= MAX_LOOPBACK_INSTANCE; ++n) {
        if (n != instance) {
            ws::SocketAddress target = to;
            target.ip = LoopbackAddress(n);
            sendOne(host, bytes, length, target, ignored);
        }
    }
    return length;
}

} // namespace

int32_t ReadBufferList(uint32_t descriptors, uint32_t count, BufferList& list) {
    list.clear();
    if (count > MAX_BUFFER_DESCRIPTORS) {
        return ws::WSAEINVAL;
    }
    if (count != 0 && !guest::ReadableBytes(descriptors, uint64_t{count} * 8)) {
        return ws::WSAEFAULT;
    }
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        GuestBuffer buffer;
        // A descriptor is 8 bytes, the length at 0 and the address at 4. The buffers are checked
        // here, before a datagram is taken from the socket, and a bad one empties the list.
        guest::Read32(descriptors + 8 * i, buffer.length);
        guest::Read32(descriptors + 8 * i + 4, buffer.address);
        if (buffer.length != 0 && !guest::ReadableBytes(buffer.address, buffer.length)) {
            list.clear();
            return ws::WSAEFAULT;
        }
        list.push_back(buffer);
    }
    return 0;
}

long ReceiveDatagram(uint32_t handle, ws::Socket host, const BufferList& buffers, uint32_t source,
                     uint32_t source_length, int32_t& error) {
    uint8_t* buffer = receiveBuffer();
    ws::SocketAddress from;
    int host_error = 0;
    // The datagram lands in the thread's own buffer first, because one receive consumes it whole
    // while the guest's space may be split or too small.
    const long received =
        ws::ReceiveBytes(host, buffer, RECEIVE_BUFFER_BYTES, 0, &from, host_error);
    if (received < 0) {
        // Winsock reports a reset on a datagram socket when an earlier send found no listener.
        // Passed on as "nothing to read yet", it does not look to the game like a broken socket.
        error = host_error == ws::WSAECONNRESET ? ws::WSAEWOULDBLOCK : host_error;
        if (error != ws::WSAEWOULDBLOCK && firstFew(g_failed_receives, 20)) {
            logMessage(1, "xnet: recv %X failed (%d)", handle, error);
        }
        return -1;
    }
    uint32_t stored = 0;
    for (const GuestBuffer& target : buffers) {
        // A 100 byte datagram with buffers of 60 and 30 gives shares of 60 and 30; stored ends at
        // 90 and the last 10 bytes are dropped.
        const uint32_t share = std::min<uint32_t>(target.length, received - stored);
        if (share < 1) {
            break;
        }
        guest::WriteBytes(target.address, buffer + stored, share);
        stored += share;
    }
    if (stored < received && firstFew(g_cut_datagrams, 10)) {
        logMessage(1, "xnet: %ld byte datagram cut to %u", received, stored);
    }
    if (shouldLearn(from.ip)) {
        learn(handle, from);
    }
    if (source != 0) {
        guest::Write(source, from);
    }
    if (source_length != 0) {
        guest::Write32(source_length, sizeof from);
    }
    return stored;
}

long SendDatagram(uint32_t handle, ws::Socket host, const uint8_t* bytes, uint32_t length,
                  const ws::SocketAddress* to, int32_t& error) {
    long result;
    // Without a destination the host socket's connected peer is used, and no port mapping is
    // applied.
    if (!to) {
        int host_error = 0;
        result = ws::SendBytes(host, bytes, length, 0, nullptr, host_error);
        error = host_error;
    } else if (to->ip == BROADCAST_ADDRESS) {
        result = broadcast(host, bytes, length, *to, error);
    } else {
        ws::SocketAddress target = *to;
        {
            // The lock covers just the lookup, so a slow send does not hold up receives that are
            // learning peers.
            Guard guard(PeerLock());
            target.port = mappedPortLocked(to->port, to->ip);
        }
        result = sendOne(host, bytes, length, target, error);
    }
    if (result < 0 && firstFew(g_failed_sends, 20)) {
        logMessage(1, "xnet: send %X failed (%d)", handle, error);
    }
    return result;
}

std::vector<uint32_t> RecentPeers() {
    // Returns a copy made under the lock, oldest peer first, so the caller can walk it while
    // receives change the list.
    Guard guard(PeerLock());
    return g_recent_peers;
}

uint16_t MappedPort(uint16_t local_port, uint32_t peer) {
    Guard guard(PeerLock());
    const auto found = g_port_map.find(portKey(local_port, peer));
    // Zero means that nothing has been learned, unlike mappedPortLocked, which falls back to the
    // given port.
    return found == g_port_map.end() ? 0 : found->second;
}

} // namespace xnet
