#pragma once

// Socket calls in the guest's Windows Sockets terms on host sockets that never block: the guest's
// 16-byte socket address, its option levels and names, its ioctl commands and its send and
// receive flags are translated here, and every failure comes back as a Windows Sockets number.

#include <cstddef>
#include <cstdint>

#include "host/winsock/winsock.h"

namespace host::winsock {

// The guest's IPv4 socket address: family 2 (little-endian), port and address in network byte
// order (first octet in the lowest byte of `ip`), 8 zero bytes.
struct SocketAddress {
    uint16_t family = 2;
    uint16_t port = 0;
    uint32_t ip = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddress) == 16);

// Windows Sockets values the guest passes.
inline constexpr uint32_t WIN_SOL_SOCKET = 0xFFFF;
inline constexpr uint32_t WIN_IPPROTO_IP = 0;
inline constexpr uint32_t WIN_IPPROTO_TCP = 6;
inline constexpr uint32_t WIN_SO_REUSEADDR = 0x0004;
inline constexpr uint32_t WIN_SO_KEEPALIVE = 0x0008;
inline constexpr uint32_t WIN_SO_DONTROUTE = 0x0010;
inline constexpr uint32_t WIN_SO_BROADCAST = 0x0020;
inline constexpr uint32_t WIN_SO_LINGER = 0x0080;
inline constexpr uint32_t WIN_SO_OOBINLINE = 0x0100;
inline constexpr uint32_t WIN_SO_SNDBUF = 0x1001;
inline constexpr uint32_t WIN_SO_RCVBUF = 0x1002;
inline constexpr uint32_t WIN_SO_SNDTIMEO = 0x1005;
inline constexpr uint32_t WIN_SO_RCVTIMEO = 0x1006;
inline constexpr uint32_t WIN_SO_ERROR = 0x1007;
inline constexpr uint32_t WIN_SO_TYPE = 0x1008;
inline constexpr uint32_t WIN_TCP_NODELAY = 0x0001;
inline constexpr uint32_t WIN_IP_TOS = 3;
inline constexpr uint32_t WIN_IP_TTL = 4;
inline constexpr uint32_t WIN_FIONBIO = 0x8004667E;
inline constexpr uint32_t WIN_FIONREAD = 0x4004667F;
inline constexpr uint32_t WIN_SIOCATMARK = 0x40047307;
inline constexpr uint32_t WIN_SIO_UDP_CONNRESET = 0x9800000C;
inline constexpr uint32_t WIN_MSG_OOB = 0x1;
inline constexpr uint32_t WIN_MSG_PEEK = 0x2;
inline constexpr uint32_t WIN_MSG_DONTROUTE = 0x4;
inline constexpr uint32_t WIN_MSG_WAITALL = 0x8;

// The host's flags for the guest's recv/send flags; sends always carry "no SIGPIPE".
int HostMessageFlags(uint32_t guest_flags, bool sending);

// A non-blocking, close-on-exec IPv4 socket: UDP when `datagram`, else TCP.
Socket OpenSocket(bool datagram, int& error);

// 0 on success, else the Windows Sockets number.
int Bind(Socket socket, const SocketAddress& local);
int Connect(Socket socket, const SocketAddress& peer);
int Listen(Socket socket, int backlog);
int Shutdown(Socket socket, int how);
int SocketName(Socket socket, SocketAddress& local);
// The socket's pending error (SO_ERROR) as a Windows Sockets number, 0 for none.
int PendingError(Socket socket, int& pending);
// A waiting connection, non-blocking, with the peer's address; NO_SOCKET with `error` set.
Socket AcceptConnection(Socket listener, SocketAddress* from, int& error);

// An option in the guest's level, name and value layout (SO_LINGER as two 16-bit words,
// SO_RCVTIMEO/SO_SNDTIMEO as 32-bit milliseconds, Boolean and integer options as 32-bit words).
int SetOption(Socket socket, uint32_t level, uint32_t option, const void* value, size_t length);
// Reads an option into `value` in the guest's layout; `length` is the room on the way in and the
// bytes stored on the way out. SO_ERROR comes back as a Windows Sockets number.
int GetOption(Socket socket, uint32_t level, uint32_t option, void* value, uint32_t& length);
// The guest's ioctlsocket commands other than FIONBIO (FIONREAD, SIOCATMARK) with the 32-bit
// argument in and out; SIO_UDP_CONNRESET is accepted and does nothing.
int IoControl(Socket socket, uint32_t command, uint32_t& value);

// Bytes sent or received, or -1 with `error` set. `to` null sends on the connected socket; `from`
// receives the sender's address when not null.
long SendBytes(Socket socket, const void* data, size_t size, uint32_t guest_flags,
               const SocketAddress* to, int& error);
long ReceiveBytes(Socket socket, void* buffer, size_t size, uint32_t guest_flags,
                  SocketAddress* from, int& error);

} // namespace host::winsock
