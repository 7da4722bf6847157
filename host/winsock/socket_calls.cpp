/*
 * Carries out the guest's socket calls on Linux sockets, translating addresses, flags, option
 * names and option values on the way in and results on the way out. Calls that only succeed or
 * fail return 0 or a guest error code. Those that yield a socket or a byte count return NO_SOCKET
 * or -1 on failure and set `error` only then. Sockets made here are non-blocking from birth, so a
 * call that cannot finish at once returns an error and any waiting is left to the caller.
 */
#include "host/winsock/socket_calls.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace host::winsock {

namespace {

// How the guest packs an option's value, which selects the conversion in SetOption and GetOption:
// a plain 32-bit word, two 16-bit halves, or a count of milliseconds that Linux takes as a
// timeval.
enum class Layout { Word, Linger, Milliseconds };

struct OptionName {
    uint32_t guest_level;
    uint32_t guest_option;
    int level;
    int option;
    Layout layout;
};

// The pair of guest level and guest option is the key, since option numbers are only meaningful
// within their level. A pair without a row gets WSAENOPROTOOPT from both SetOption and GetOption.
constexpr OptionName OPTIONS[] = {
    {WIN_SOL_SOCKET, WIN_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_LINGER, SOL_SOCKET, SO_LINGER, Layout::Linger},
    {WIN_SOL_SOCKET, WIN_SO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, Layout::Milliseconds},
    {WIN_SOL_SOCKET, WIN_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, Layout::Milliseconds},
    {WIN_SOL_SOCKET, WIN_SO_ERROR, SOL_SOCKET, SO_ERROR, Layout::Word},
    {WIN_SOL_SOCKET, WIN_SO_TYPE, SOL_SOCKET, SO_TYPE, Layout::Word},
    {WIN_IPPROTO_TCP, WIN_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, Layout::Word},
    {WIN_IPPROTO_IP, WIN_IP_TOS, IPPROTO_IP, IP_TOS, Layout::Word},
    {WIN_IPPROTO_IP, WIN_IP_TTL, IPPROTO_IP, IP_TTL, Layout::Word},
};

const OptionName* findOption(uint32_t level, uint32_t option) {
    for (const OptionName& name : OPTIONS) {
        if (name.guest_level == level && name.guest_option == option) {
            return &name;
        }
    }
    return nullptr;
}

// The guest may hand a Boolean in fewer than four bytes; Linux wants a whole int.
uint32_t guestWord(const void* value, size_t length) {
    // Starting from zero matters for short values: a single byte of 1 fills the lowest byte on a
    // little-endian host and reads as 1. Bytes past the fourth are ignored.
    uint32_t word = 0;
    std::memcpy(&word, value, length < 4 ? length : 4);
    return word;
}

// Port and address are copied as they are, so they must already be in network byte order. The
// family is passed on unchecked and left to the kernel to judge.
sockaddr_in toHost(const SocketAddress& address) {
    sockaddr_in out{};
    out.sin_family = address.family;
    out.sin_port = address.port;
    out.sin_addr.s_addr = address.ip;
    return out;
}

SocketAddress fromHost(const sockaddr_storage& storage) {
    SocketAddress out;
    // Any other family leaves the result at its defaults, including the zeroed storage of a call
    // that filled in no address.
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        out.port = in.sin_port;
        out.ip = in.sin_addr.s_addr;
    }
    return out;
}

// Call this straight after the failing system call, because a later library call may overwrite
// errno.
int lastError() {
    return ErrorFromErrno(errno);
}

} // namespace

int HostMessageFlags(uint32_t guest_flags, bool sending) {
    int flags = 0;
    if (guest_flags & WIN_MSG_OOB) {
        flags |= MSG_OOB;
    }
    if (guest_flags & WIN_MSG_PEEK) {
        flags |= MSG_PEEK;
    }
    if (guest_flags & WIN_MSG_DONTROUTE) {
        flags |= MSG_DONTROUTE;
    }
    if (guest_flags & WIN_MSG_WAITALL) {
        flags |= MSG_WAITALL;
    }
    // Without MSG_NOSIGNAL, sending on a stream whose connection is gone would raise SIGPIPE,
    // which ends the process by default; with it the send fails with EPIPE. Guest bits not tested
    // above are dropped.
    return sending ? flags | MSG_NOSIGNAL : flags;
}

Socket OpenSocket(bool datagram, int& error) {
    const Socket socket =
        ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        error = lastError();
        return NO_SOCKET;
    }
    return socket;
}

int Bind(Socket socket, const SocketAddress& local) {
    const sockaddr_in address = toHost(local);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : lastError();
}

int Connect(Socket socket, const SocketAddress& peer) {
    const sockaddr_in address = toHost(peer);
    // On a non-blocking stream socket a connect still under way also lands in the error branch, as
    // EINPROGRESS translated. Its outcome is learned later, once the socket turns writable,
    // through PendingError.
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : lastError();
}

int Listen(Socket socket, int backlog) {
    return ::listen(socket, backlog) == 0 ? 0 : lastError();
}

int Shutdown(Socket socket, int how) {
    // The guest's SD_RECEIVE, SD_SEND and SD_BOTH are the host's SHUT_RD, SHUT_WR and SHUT_RDWR.
    return ::shutdown(socket, how) == 0 ? 0 : lastError();
}

int SocketName(Socket socket, SocketAddress& local) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return lastError();
    }
    local = fromHost(storage);
    return 0;
}

// The return value tells whether the query worked, while `pending` carries the socket's own error.
// Reading SO_ERROR clears it in the kernel, so a second call reports 0 unless a new error has come
// up.
int PendingError(Socket socket, int& pending) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
        return lastError();
    }
    pending = value == 0 ? 0 : ErrorFromErrno(value);
    return 0;
}

Socket AcceptConnection(Socket listener, SocketAddress* from, int& error) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // The flags are needed here because on Linux an accepted socket does not inherit non-blocking
    // mode from its listener.
    const Socket socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&storage), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        error = lastError();
        return NO_SOCKET;
    }
    if (from) {
        *from = fromHost(storage);
    }
    return socket;
}

int SetOption(Socket socket, uint32_t level, uint32_t option, const void* value, size_t length) {
    const OptionName* name = findOption(level, option);
    if (!name) {
        return WSAENOPROTOOPT;
    }
    if (!value || length == 0) {
        return WSAEFAULT;
    }
    int result = -1;
    switch (name->layout) {
    case Layout::Word: {
        const int word = static_cast<int>(guestWord(value, length));
        result = ::setsockopt(socket, name->level, name->option, &word, sizeof word);
        break;
    }
    case Layout::Linger: {
        if (length < 4) {
            return WSAEFAULT;
        }
        // The first half is the on/off switch and the second the seconds: the bytes 01 00 0A 00
        // turn lingering on for 10 seconds.
        uint16_t words[2];
        std::memcpy(words, value, 4);
        const linger host{words[0] != 0 ? 1 : 0, words[1]};
        result = ::setsockopt(socket, name->level, name->option, &host, sizeof host);
        break;
    }
    case Layout::Milliseconds: {
        const uint32_t ms = guestWord(value, length);
        // 2500 ms becomes 2 s and 500000 us. The split keeps the microseconds below one million,
        // as the kernel demands.
        const timeval host{static_cast<time_t>(ms / 1000),
                           static_cast<suseconds_t>(ms % 1000) * 1000};
        result = ::setsockopt(socket, name->level, name->option, &host, sizeof host);
        break;
    }
    }
    return result == 0 ? 0 : lastError();
}

// `length` is the buffer's capacity on entry and becomes 4 on success; on an error both it and the
// buffer stay as they were.
int GetOption(Socket socket, uint32_t level, uint32_t option, void* value, uint32_t& length) {
    const OptionName* name = findOption(level, option);
    if (!name) {
        return WSAENOPROTOOPT;
    }
    uint32_t word = 0;
    uint32_t size = 4;
    switch (name->layout) {
    case Layout::Word: {
        int host = 0;
        socklen_t host_length = sizeof host;
        if (::getsockopt(socket, name->level, name->option, &host, &host_length) != 0) {
            return lastError();
        }
        // A pending socket error is an errno number, which the guest could not read, so it is
        // translated; other values pass through unchanged.
        word = name->option == SO_ERROR && name->level == SOL_SOCKET && host != 0
                   ? static_cast<uint32_t>(ErrorFromErrno(host))
                   : static_cast<uint32_t>(host);
        break;
    }
    case Layout::Linger: {
        linger host{};
        socklen_t host_length = sizeof host;
        if (::getsockopt(socket, name->level, name->option, &host, &host_length) != 0) {
            return lastError();
        }
        // Packs the halves in the order SetOption reads them: on with 10 seconds gives 0x000A0001.
        word = static_cast<uint32_t>(host.l_onoff != 0) | static_cast<uint32_t>(host.l_linger)
                                                              << 16;
        break;
    }
    case Layout::Milliseconds: {
        timeval host{};
        socklen_t host_length = sizeof host;
        if (::getsockopt(socket, name->level, name->option, &host, &host_length) != 0) {
            return lastError();
        }
        // The reverse of SetOption's split: 2 s and 500000 us give 2500. A remainder below one
        // millisecond is dropped.
        word = static_cast<uint32_t>(host.tv_sec * 1000 + host.tv_usec / 1000);
        break;
    }
    }
    if (length < size) {
        return WSAEFAULT;
    }
    std::memcpy(value, &word, size);
    length = size;
    return 0;
}

int IoControl(Socket socket, uint32_t command, uint32_t& value) {
    switch (command) {
    case WIN_FIONREAD:
    case WIN_SIOCATMARK: {
        // The kernel writes an int here, and `value` is changed only once the ioctl has succeeded.
        int host = 0;
        if (::ioctl(socket, command == WIN_FIONREAD ? FIONREAD : SIOCATMARK, &host) != 0) {
            return lastError();
        }
        value = static_cast<uint32_t>(host);
        return 0;
    }
    case WIN_SIO_UDP_CONNRESET:
        // An unconnected Linux UDP socket never reports port-unreachable messages.
        return 0;
    default:
        return WSAEINVAL;
    }
}

long SendBytes(Socket socket, const void* data, size_t size, uint32_t guest_flags,
               const SocketAddress* to, int& error) {
    const int flags = HostMessageFlags(guest_flags, true);
    ssize_t sent;
    // Without a destination the socket must already be connected, and the kernel uses that peer.
    if (to) {
        const sockaddr_in address = toHost(*to);
        sent = ::sendto(socket, data, size, flags, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
    } else {
        sent = ::send(socket, data, size, flags);
    }
    if (sent < 0) {
        error = lastError();
        return -1;
    }
    // On a stream this may be less than `size` when the send buffer has room for only part of the
    // data, so the caller has to send the rest.
    return static_cast<long>(sent);
}

long ReceiveBytes(Socket socket, void* buffer, size_t size, uint32_t guest_flags,
                  SocketAddress* from, int& error) {
    // Zeroed because receiving on a connected stream need not fill in a sender; fromHost then sees
    // no AF_INET and returns a default address.
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const ssize_t received = ::recvfrom(socket, buffer, size, HostMessageFlags(guest_flags, false),
                                        reinterpret_cast<sockaddr*>(&storage), &length);
    // Zero is not an error: it means end of stream on a stream socket, or an empty datagram.
    if (received < 0) {
        error = lastError();
        return -1;
    }
    if (from) {
        *from = fromHost(storage);
    }
    return static_cast<long>(received);
}

} // namespace host::winsock
