/*
 * Carries out the guest's socket calls by turning a guest handle into a host socket, making the
 * host call and handing back a result or an error through Fail. Most calls work on a copy of the
 * table record, whose shared owner keeps the host socket open while no lock is held. Calls that
 * change the record itself find it again under the network lock. Since host sockets never block,
 * the blocking behaviour a guest expects is built here from repeated attempts and short waits.
 * Datagram traffic is passed on to ReceiveOrQueue and SendDatagram.
 */
#include "runtime/devices/xnet/sockets.h"

#include <chrono>
#include <memory>

#include "host/winsock/readiness.h"
#include "runtime/devices/xnet/datagrams.h"
#include "runtime/devices/xnet/overlapped.h"
#include "runtime/devices/xnet/socket_table.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace xnet {

namespace {

constexpr uint32_t AF_INET_GUEST = 2;
constexpr uint32_t SOCK_STREAM_GUEST = 1;
constexpr uint32_t SOCK_DGRAM_GUEST = 2;
constexpr uint32_t ADDRESS_BYTES = sizeof(ws::SocketAddress);
constexpr uint32_t STREAM_BUFFER_BYTES = 65536;

std::atomic<uint32_t> g_hidden_options{0};

bool committed(uint32_t address, uint64_t size) {
    return guest::ReadableBytes(address, size) != nullptr;
}

// For optional output addresses, where 0 means that the guest does not want the value.
bool committedOrNull(uint32_t address, uint64_t size) {
    return address == 0 || committed(address, size);
}

// Hides a connection reset behind a would-block error and leaves other codes, 0 included, as they
// are.
int32_t resetAsWouldBlock(int32_t error) {
    return error == ws::WSAECONNRESET ? ws::WSAEWOULDBLOCK : error;
}

// Allocated on a thread's first use and kept until the thread ends. The contents last until the
// next call on the same thread, so a caller must copy them out before that.
uint8_t* streamBuffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) {
        buffer = std::make_unique<uint8_t[]>(STREAM_BUFFER_BYTES);
    }
    return buffer.get();
}

// The waiting rule: `attempt(host, error)` is tried until it does not would-block on a blocking
// guest socket; each round looks the handle up again.
template <typename Attempt>
uint32_t withBlocking(uint32_t handle, bool for_writing, bool reset_as_would_block,
                      Attempt attempt) {
    // The record is a copy that lives for one round. It keeps the host socket open during the
    // attempt and the wait, then lets go, so a socket closed elsewhere is really closed after at
    // most about one round.
    for (;;) {
        const SocketRecord record = LookupSocket(handle);
        if (record.host == ws::NO_SOCKET) {
            return Fail(ws::WSAENOTSOCK);
        }
        int32_t error = 0;
        const long result = attempt(record.host, error);
        // Zero counts as success too, which lets the end of a stream reach the guest as a count of
        // 0.
        if (result >= 0) {
            return static_cast<uint32_t>(result);
        }
        if (reset_as_would_block) {
            error = resetAsWouldBlock(error);
        }
        // The mode comes from the fresh record, so a guest that switches the socket to
        // non-blocking during the wait gets its would-block error on the next round.
        if (error != ws::WSAEWOULDBLOCK || record.non_blocking) {
            return Fail(error);
        }
        // The outcome does not matter here: whether the socket became ready or the round ran out,
        // the next attempt decides.
        ws::WaitSocket(record.host, for_writing, BLOCKING_ROUND_MS);
    }
}

// The host call's result on a known socket: 0, or -1 with its error (resets as would-block when
// asked).
template <typename Call>
uint32_t onSocket(uint32_t handle, bool reset_as_would_block, Call call) {
    // The callable returns 0 or an error code, unlike the attempts of withBlocking, which return a
    // count or a negative value. The local record holds the socket open until the call is over.
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    const int error = call(record.host);
    if (error != 0) {
        return Fail(reset_as_would_block ? resetAsWouldBlock(error) : error);
    }
    return 0;
}

} // namespace

// The protocol argument is ignored, as the type alone decides between TCP and UDP. Startup comes
// first so that the local address and instance number are valid for later calls such as Bind.
uint32_t Socket(uint32_t family, uint32_t type, uint32_t) {
    Startup();
    if (family != AF_INET_GUEST) {
        return Fail(ws::WSAEAFNOSUPPORT);
    }
    if (type != SOCK_STREAM_GUEST && type != SOCK_DGRAM_GUEST) {
        return Fail(ws::WSAESOCKTNOSUPPORT);
    }
    int error = 0;
    const ws::Socket host = ws::OpenSocket(type == SOCK_DGRAM_GUEST, error);
    if (host == ws::NO_SOCKET) {
        return Fail(resetAsWouldBlock(error));
    }
    return RegisterSocket(host, type == SOCK_DGRAM_GUEST);
}

// Erasing the record also drops the pending receives of the handle. The host socket itself closes
// later if another call still holds a copy of the record.
uint32_t CloseSocket(uint32_t handle) {
    Guard guard(NetworkLock());
    return EraseSocketLocked(handle) ? 0 : Fail(ws::WSAENOTSOCK);
}

uint32_t Shutdown(uint32_t handle, uint32_t how) {
    return onSocket(handle, true,
                    [&](ws::Socket host) { return ws::Shutdown(host, static_cast<int>(how)); });
}

// The argument is both input and output: its value is read before the command runs, and a host
// command's answer is written back to the same address.
uint32_t IoctlSocket(uint32_t handle, uint32_t command, uint32_t argument) {
    uint32_t value = 0;
    if (!guest::Read(argument, value)) {
        return Fail(ws::WSAEFAULT);
    }
    // The lock stays held to the end because this uses the record in the table, not a copy, and a
    // close would leave the pointer dangling.
    Guard guard(NetworkLock());
    SocketRecord* record = FindSocketLocked(handle);
    if (!record) {
        return Fail(ws::WSAENOTSOCK);
    }
    // The mode is a note in the table that the waiting loops read. The host socket stays
    // non-blocking either way, so a guest that turns blocking on cannot stall a host call.
    if (command == ws::WIN_FIONBIO) {
        record->non_blocking = value != 0 ? 1 : 0;
        return 0;
    }
    if (const int error = ws::IoControl(record->host, command, value)) {
        return Fail(resetAsWouldBlock(error));
    }
    guest::Write32(argument, value);
    return 0;
}

uint32_t SetSockOpt(uint32_t handle, uint32_t level, uint32_t option, uint32_t value,
                    uint32_t length) {
    const uint8_t* bytes = guest::ReadableBytes(value, length);
    if (!bytes || value == 0) {
        return Fail(ws::WSAEFAULT);
    }
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    std::vector<uint8_t> copy(bytes, bytes + length);
    // An option the host refuses is logged, for the first few cases, and the guest is still told
    // that it succeeded. Bad memory and unknown handles are the failures it does see.
    if (const int error = ws::SetOption(record.host, level, option, copy.data(), copy.size())) {
        if (firstFew(g_hidden_options, 10)) {
            logMessage(1, "xnet: setsockopt %X level %X option %X ignored (%d)", handle, level,
                       option, error);
        }
    }
    return 0;
}

uint32_t GetSockOpt(uint32_t handle, uint32_t level, uint32_t option, uint32_t value,
                    uint32_t length_pointer) {
    uint32_t room = 0;
    if (!guest::Read(length_pointer, room) || !committed(value, room) || value == 0) {
        return Fail(ws::WSAEFAULT);
    }
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    uint8_t bytes[16] = {};
    // The host is offered at most 16 bytes: a guest with room for 4 gets up to 4, and one with
    // room for 100 gets up to 16. The length after the call sets both how much is copied and what
    // is reported.
    uint32_t length = std::min<uint32_t>(room, sizeof bytes);
    if (const int error = ws::GetOption(record.host, level, option, bytes, length)) {
        return Fail(error);
    }
    guest::WriteBytes(value, bytes, length);
    guest::Write32(length_pointer, length);
    return 0;
}

// The guest's incoming length is not read. Its address merely has to be valid, and it receives the
// size of a socket address on success. On failure the guest's memory stays untouched.
uint32_t GetSockName(uint32_t handle, uint32_t address, uint32_t length_pointer) {
    if (!committed(address, ADDRESS_BYTES) || !committedOrNull(length_pointer, 4)) {
        return Fail(ws::WSAEFAULT);
    }
    ws::SocketAddress local;
    const uint32_t result =
        onSocket(handle, true, [&](ws::Socket host) { return ws::SocketName(host, local); });
    if (result == 0) {
        guest::Write(address, local);
        if (length_pointer != 0) {
            guest::Write32(length_pointer, ADDRESS_BYTES);
        }
    }
    return result;
}

uint32_t Bind(uint32_t handle, uint32_t address) {
    ws::SocketAddress local;
    if (!guest::Read(address, local)) {
        return Fail(ws::WSAEFAULT);
    }
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    // With an instance number set, a bind to any address is narrowed to this instance's local
    // address. In LAN mode (0) the wildcard goes to the host unchanged.
    if (InstanceNumber() != 0 && local.ip == 0) {
        local.ip = LocalAddress();
    }
    if (const int error = ws::Bind(record.host, local)) {
        const int32_t reported = resetAsWouldBlock(error);
        logMessage(2, "xnet: bind %X to %s failed (%d)", handle, FormatEndpoint(local).c_str(),
                   reported);
        return Fail(reported);
    }
    logMessage(1, "xnet: bind %X to %s", handle, FormatEndpoint(local).c_str());
    ws::SocketAddress bound;
    // The port is asked back from the host because a guest that binds port 0 gets one chosen for
    // it. The record is looked up again under the lock, since the handle may have been closed
    // during the host calls and the local copy is not the table's record.
    if (ws::SocketName(record.host, bound) == 0) {
        Guard guard(NetworkLock());
        if (SocketRecord* still = FindSocketLocked(handle)) {
            still->bound_port = bound.port;
        }
    }
    return 0;
}

uint32_t Connect(uint32_t handle, uint32_t address) {
    ws::SocketAddress peer;
    if (!guest::Read(address, peer)) {
        return Fail(ws::WSAEFAULT);
    }
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    const int error = ws::Connect(record.host, peer);
    if (error == 0) {
        return 0;
    }
    // On a blocking socket a reset is treated like a connect in progress and waited out. A
    // non-blocking socket reports either one as would-block immediately.
    if ((error != ws::WSAEWOULDBLOCK && error != ws::WSAECONNRESET) || record.non_blocking) {
        return Fail(resetAsWouldBlock(error));
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        // The held record keeps the descriptor from being reused, so a different host value here
        // can only mean that the guest's handle is gone.
        if (LookupSocket(handle).host != record.host) {
            return Fail(ws::WSAENOTSOCK);
        }
        // A socket turns writable when its connect is over, whether it worked or not. The pending
        // error tells the two apart, with 0 for an established connection.
        const int ready = ws::WaitSocket(record.host, true, BLOCKING_ROUND_MS);
        if (ready < 0) {
            break;
        }
        if (ready > 0) {
            int pending = 0;
            if (ws::PendingError(record.host, pending) != 0) {
                break;
            }
            return pending == 0 ? 0 : Fail(pending);
        }
    }
    // Reached when the 10 seconds are over, and also when the wait or the error query itself
    // fails.
    return Fail(ws::WSAETIMEDOUT);
}

uint32_t Listen(uint32_t handle, uint32_t backlog) {
    return onSocket(handle, false,
                    [&](ws::Socket host) { return ws::Listen(host, static_cast<int>(backlog)); });
}

uint32_t Accept(uint32_t handle, uint32_t address, uint32_t length_pointer) {
    // Checked before the accept, so that a bad address cannot cost the guest a connection already
    // taken from the queue.
    if (!committedOrNull(address, ADDRESS_BYTES) || !committedOrNull(length_pointer, 4)) {
        return Fail(ws::WSAEFAULT);
    }
    ws::SocketAddress peer;
    ws::Socket accepted = ws::NO_SOCKET;
    const uint32_t result =
        withBlocking(handle, false, false, [&](ws::Socket host, int32_t& error) {
            int host_error = 0;
            accepted = ws::AcceptConnection(host, &peer, host_error);
            error = host_error;
            // Turns the socket into the count convention of withBlocking. The socket itself goes
            // out through the captured variable, so a successful attempt reports 0.
            return accepted == ws::NO_SOCKET ? -1L : 0L;
        });
    if (result == SOCKET_ERROR) {
        return result;
    }
    if (address != 0) {
        guest::Write(address, peer);
    }
    if (length_pointer != 0) {
        guest::Write32(length_pointer, ADDRESS_BYTES);
    }
    logMessage(1, "xnet: accept %X from %s", handle, FormatEndpoint(peer).c_str());
    // The new record starts as blocking, whatever mode the listening socket was in.
    return RegisterSocket(accepted, false);
}

// Only the guest's memory is checked here. The handle goes on unresolved, with the buffer as a
// list of one piece, and a negative result carries its reason in error.
uint32_t RecvFrom(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t source,
                  uint32_t source_length) {
    if (!committed(buffer, length) || !committedOrNull(source, ADDRESS_BYTES) ||
        !committedOrNull(source_length, 4)) {
        return Fail(ws::WSAEFAULT);
    }
    int32_t error = 0;
    const long received =
        ReceiveOrQueue({handle, 0, source, source_length, {{buffer, length}}}, error);
    return received < 0 ? Fail(error) : static_cast<uint32_t>(received);
}

uint32_t Recv(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t flags) {
    if (!committed(buffer, length)) {
        return Fail(ws::WSAEFAULT);
    }
    // A stream may deliver less than was asked for, so a guest asking for 100000 bytes gets at
    // most 65536 and calls again for the rest.
    const uint32_t room = std::min(length, STREAM_BUFFER_BYTES);
    uint8_t* bytes = streamBuffer();
    const uint32_t received = withBlocking(handle, false, false, [&](ws::Socket host, int32_t& e) {
        int error = 0;
        const long result = ws::ReceiveBytes(host, bytes, room, flags, nullptr, error);
        e = error;
        return result;
    });
    if (received != SOCKET_ERROR) {
        guest::WriteBytes(buffer, bytes, received);
    }
    return received;
}

// Returns after the first send the host accepts, even if it took part of the data, so the guest
// has to send the remainder itself. The bytes are read straight from guest memory on each attempt,
// without a copy.
uint32_t Send(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t flags) {
    const uint8_t* bytes = guest::ReadableBytes(buffer, length);
    if (!bytes) {
        return Fail(ws::WSAEFAULT);
    }
    return withBlocking(handle, true, false, [&](ws::Socket host, int32_t& e) {
        int error = 0;
        const long result = ws::SendBytes(host, bytes, length, flags, nullptr, error);
        e = error;
        return result;
    });
}

// A destination of 0 becomes a null peer. There is no waiting loop at this level, so a would-block
// from SendDatagram goes back to the guest even on a blocking socket.
uint32_t SendTo(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t destination) {
    const uint8_t* bytes = guest::ReadableBytes(buffer, length);
    ws::SocketAddress to;
    if (!bytes || (destination != 0 && !guest::Read(destination, to))) {
        return Fail(ws::WSAEFAULT);
    }
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    int32_t error = 0;
    const long sent =
        SendDatagram(handle, record.host, bytes, length, destination != 0 ? &to : nullptr, error);
    return sent < 0 ? Fail(resetAsWouldBlock(error)) : static_cast<uint32_t>(sent);
}

} // namespace xnet
