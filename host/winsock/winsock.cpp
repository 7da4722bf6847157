/*
 * Wraps the Linux socket calls so that callers deal in host-order addresses and Windows Sockets
 * error numbers. Sockets are made by openSocket or accept4, which set the non-blocking and
 * close-on-exec flags in the creating call itself. Addresses cross into network order through
 * toSockaddr and come back through fromSockaddr. A failing system call leaves its reason in errno,
 * which ErrorFromErrno translates before another call can overwrite it. No state is kept between
 * calls besides the kernel's own, so the caller owns each returned socket and ends it with Close.
 */
#include "host/winsock/winsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::winsock {

namespace {

// Swaps into network order: ip 0x7F000001 is stored as the bytes 7F 00 00 01, and port 80 (0x0050)
// as 00 50.
sockaddr_in toSockaddr(Address address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.ip);
    out.sin_port = htons(address.port);
    return out;
}

Address fromSockaddr(const sockaddr_storage& storage) {
    if (storage.ss_family != AF_INET) {
        return {};
    }
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    return {ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
}

// Must run straight after the failing call, while errno still belongs to it. The -1 lets
// byte-count functions return the result directly.
long failed(int& error) {
    error = ErrorFromErrno(errno);
    return -1;
}

// On failure the kernel's -1 is passed on, which equals NO_SOCKET.
Socket openSocket(int type, int& error) {
    const Socket socket = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        failed(error);
    }
    return socket;
}

// Translates errno before closing, because close may set errno itself and hide the real reason.
Socket closeFailed(Socket socket, int& error) {
    failed(error);
    ::close(socket);
    return NO_SOCKET;
}

} // namespace

int ErrorFromErrno(int error) {
    switch (error) {
    case EINTR:
        return WSAEINTR;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // On Linux the two names share one value, and a second case label with the same value would
    // not compile.
    case EWOULDBLOCK:
#endif
    // Windows reports a non-blocking connect that has just begun as WSAEWOULDBLOCK, so EINPROGRESS
    // joins the "try later" group instead of getting a number of its own.
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    // EPIPE means the sending side is already shut down; with MSG_NOSIGNAL it arrives as this
    // error and not as a signal.
    case EPIPE:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

bool ParseIpv4(const char* text, uint32_t& ip) {
    in_addr parsed{};
    if (!text || inet_pton(AF_INET, text, &parsed) != 1) {
        return false;
    }
    ip = ntohl(parsed.s_addr);
    return true;
}

Socket OpenUdp(Address local, int& error) {
    const Socket socket = openSocket(SOCK_DGRAM, error);
    if (socket < 0) {
        return NO_SOCKET;
    }
    const sockaddr_in address = toSockaddr(local);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return closeFailed(socket, error);
    }
    return socket;
}

Socket ConnectTcp(Address peer, int& error) {
    const Socket socket = openSocket(SOCK_STREAM, error);
    if (socket < 0) {
        return NO_SOCKET;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in address = toSockaddr(peer);
    // EINPROGRESS is the normal outcome here: the handshake goes on in the background, the socket
    // is returned, and `error` is not written. ConnectResult tells later how it ended.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return closeFailed(socket, error);
    }
    return socket;
}

Socket ListenTcp(Address local, int backlog, int& error) {
    const Socket socket = openSocket(SOCK_STREAM, error);
    if (socket < 0) {
        return NO_SOCKET;
    }
    // Set before bind, where it takes effect: a restarted listener can then take its port again
    // while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = toSockaddr(local);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, backlog) != 0) {
        return closeFailed(socket, error);
    }
    return socket;
}

Socket Accept(Socket listener, Address* from, int& error) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // An accepted socket does not inherit the listener's non-blocking flag on Linux, so both flags
    // are asked for again here.
    const Socket socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&storage), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        failed(error);
        return NO_SOCKET;
    }
    if (from) {
        *from = fromSockaddr(storage);
    }
    return socket;
}

void Close(Socket socket) {
    if (socket >= 0) {
        ::close(socket);
    }
}

bool LocalAddress(Socket socket, Address& local) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    local = fromSockaddr(storage);
    return true;
}

// Works in two steps, since a clear SO_ERROR means either "connected" or "still trying". Reading
// SO_ERROR also resets it, so a failed connect gives its reason to one call only and the caller
// should act on that first answer.
int ConnectResult(Socket socket) {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return ErrorFromErrno(errno);
    }
    if (pending != 0) {
        return ErrorFromErrno(pending);
    }
    sockaddr_storage storage{};
    socklen_t peer_length = sizeof storage;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &peer_length) != 0) {
        // No error and no peer yet: the handshake is still running.
        return errno == ENOTCONN ? WSAEWOULDBLOCK : ErrorFromErrno(errno);
    }
    return 0;
}

long SendTo(Socket socket, const void* data, size_t size, Address to, int& error) {
    const sockaddr_in address = toSockaddr(to);
    // MSG_NOSIGNAL turns a broken connection into an error return; without it SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent < 0 ? failed(error) : static_cast<long>(sent);
}

// For UDP each call takes one datagram. If it is longer than `size`, the rest is dropped and the
// count covers only the bytes stored.
long ReceiveFrom(Socket socket, void* buffer, size_t size, Address* from, int& error) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const ssize_t received =
        ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&storage), &length);
    if (received < 0) {
        return failed(error);
    }
    if (from) {
        *from = fromSockaddr(storage);
    }
    return static_cast<long>(received);
}

long Send(Socket socket, const void* data, size_t size, int& error) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    return sent < 0 ? failed(error) : static_cast<long>(sent);
}

long Receive(Socket socket, void* buffer, size_t size, int& error) {
    const ssize_t received = ::recv(socket, buffer, size, 0);
    return received < 0 ? failed(error) : static_cast<long>(received);
}

} // namespace host::winsock
