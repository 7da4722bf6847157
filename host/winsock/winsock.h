#pragma once

// Non-blocking IPv4 sockets (UDP and TCP) on BSD sockets, in the terms of Windows Sockets: every
// failure gives a Windows Sockets error number, and sends never raise SIGPIPE. Addresses and ports
// are in host byte order.

#include <cstddef>
#include <cstdint>

namespace host::winsock {

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;

// The Windows Sockets number of an errno value; WSAEINVAL for one without a counterpart.
int ErrorFromErrno(int error);

struct Address {
    uint32_t ip = 0; // 127.0.0.1 is 0x7F000001
    uint16_t port = 0;
    bool operator==(const Address&) const = default;
};

inline constexpr uint32_t ANY = 0;
inline constexpr uint32_t LOOPBACK = 0x7F000001;

// A dotted IPv4 address ("127.0.0.1"); false for anything else.
bool ParseIpv4(const char* text, uint32_t& ip);

// A socket handle; -1 is none.
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;

// A non-blocking UDP socket bound to `local` (port 0 picks one); NO_SOCKET with `error` set.
Socket OpenUdp(Address local, int& error);
// A non-blocking TCP socket whose connect to `peer` has begun (WSAEWOULDBLOCK while it runs is
// not a failure); NO_SOCKET with `error` set.
Socket ConnectTcp(Address peer, int& error);
// A non-blocking listening TCP socket on `local`.
Socket ListenTcp(Address local, int backlog, int& error);
// A waiting connection of a listening socket, non-blocking; NO_SOCKET with WSAEWOULDBLOCK when
// none waits.
Socket Accept(Socket listener, Address* from, int& error);
void Close(Socket socket);

// The address a socket is bound to.
bool LocalAddress(Socket socket, Address& local);
// 0 once a connect begun by ConnectTcp has finished, WSAEWOULDBLOCK while it runs, else its error.
int ConnectResult(Socket socket);

// Bytes sent or received, or -1 with `error` set (WSAEWOULDBLOCK when nothing can go or nothing
// waits). A receive of 0 on TCP means the peer closed the connection.
long SendTo(Socket socket, const void* data, size_t size, Address to, int& error);
long ReceiveFrom(Socket socket, void* buffer, size_t size, Address* from, int& error);
long Send(Socket socket, const void* data, size_t size, int& error);
long Receive(Socket socket, void* buffer, size_t size, int& error);

} // namespace host::winsock
