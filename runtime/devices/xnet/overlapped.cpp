/*
 * Runs overlapped receives and gathered sends. A receive is tried at once; if nothing has arrived
 * and the guest gave an overlapped block, the request joins g_pending, and the poll thread or a
 * result query retries it through CompleteRequest. Both retry and remove it under the network
 * lock, which keeps two threads from finishing the same request. The outcome reaches the guest
 * through its block and event, written by finish. Join-peer resolution and socket waits happen
 * with that lock released, so other network calls can go on meanwhile.
 */
#include "runtime/devices/xnet/overlapped.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <thread>

#include "host/winsock/readiness.h"
#include "runtime/devices/xnet/socket_table.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/sync_objects.h"

namespace xnet {

namespace {

// Also bounds how long a request queued during a poll waits before its socket joins the polled
// set.
constexpr int POLL_WAIT_MS = 2;
constexpr size_t MAX_POLLED_SOCKETS = 64;

// Mirrors the guest's block: status at offset 0, bytes at 4, two words left alone at 8 and 12, and
// the event handle at 16, for 20 bytes in total.
struct Block {
    uint32_t status = 0;
    uint32_t bytes = 0;
    uint32_t unused[2] = {};
    uint32_t event = 0;
};
static_assert(sizeof(Block) == OVERLAPPED_BYTES);

// Network lock, in arrival order. Never destroyed: the poll thread runs until the process ends.
std::list<PendingReceive>& g_pending = *new std::list<PendingReceive>;

// Does nothing for a block without an event or for a handle that no longer resolves.
void signal(uint32_t event) {
    if (event != 0) {
        if (auto object = kernel::ReferenceHandle(event)) {
            kernel::SetEvent(object);
        }
    }
}

// The order matters: the count is written before the status leaves pending, and the event is set
// last. A guest that watches the status or wakes on the event then finds the count already in
// place.
void finish(uint32_t overlapped, uint32_t bytes, uint32_t status) {
    guest::Write32(overlapped + 4, bytes);
    guest::Write32(overlapped, status);
    signal(guest::ReadOr<uint32_t>(overlapped + 16));
}

uint32_t networkError(int32_t error) {
    return error == ws::WSAECONNRESET ? ws::WSAEWOULDBLOCK : error;
}

// Address 0 passes, so optional guest pointers can be checked in one chain without a separate test
// for null.
bool writableOrNull(uint32_t address, uint64_t size) {
    return address == 0 || guest::ReadableBytes(address, size) != nullptr;
}

} // namespace

// Checks the guest pointers before touching the socket, because a receive takes the datagram off
// the host's queue and a fault found afterwards would lose it. A queued request also returns
// SOCKET_ERROR, with ERROR_IO_PENDING as the last error and bytes_out and flags_out left
// unwritten.
uint32_t IssueOverlapped(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_out,
                         uint32_t flags_out, uint32_t source, uint32_t source_length,
                         uint32_t overlapped) {
    PendingReceive request{handle, overlapped, source, source_length, {}};
    if (const int32_t error = ReadBufferList(descriptors, count, request.buffers)) {
        return Fail(error);
    }
    if (!writableOrNull(bytes_out, 4) || !writableOrNull(flags_out, 4) ||
        !writableOrNull(source, sizeof(ws::SocketAddress)) || !writableOrNull(source_length, 4) ||
        !writableOrNull(overlapped, OVERLAPPED_BYTES)) {
        return Fail(ws::WSAEFAULT);
    }
    int32_t error = 0;
    const long received = ReceiveOrQueue(std::move(request), error);
    if (received < 0) {
        return Fail(error);
    }
    if (bytes_out != 0) {
        guest::Write32(bytes_out, static_cast<uint32_t>(received));
    }
    if (flags_out != 0) {
        guest::Write32(flags_out, 0);
    }
    return 0;
}

long ReceiveOrQueue(PendingReceive request, int32_t& error) {
    ResolveJoinPeer();
    for (;;) {
        ws::Socket host;
        bool non_blocking;
        // Shares ownership of the host socket beyond the locked block, so a close on another
        // thread does not destroy the HostSocket object while this one waits on it.
        std::shared_ptr<const HostSocket> held;
        {
            Guard guard(NetworkLock());
            const SocketRecord* record = FindSocketLocked(request.handle);
            if (!record) {
                error = ws::WSAENOTSOCK;
                return -1;
            }
            host = record->host;
            held = record->owner;
            non_blocking = record->non_blocking != 0;
            const long received = ReceiveDatagram(request.handle, host, request.buffers,
                                                  request.source, request.source_length, error);
            if (received >= 0) {
                if (request.overlapped != 0) {
                    finish(request.overlapped, static_cast<uint32_t>(received), 0);
                }
                return received;
            }
            if (error != ws::WSAEWOULDBLOCK) {
                return -1;
            }
            // Status and event are reset before the request is queued, all under the lock. If it
            // were queued first with the lock free, the poll thread could complete it and the
            // reset would then wipe out the result.
            if (request.overlapped != 0) {
                guest::Write32(request.overlapped, STATUS_PENDING);
                if (auto event =
                        kernel::ReferenceHandle(guest::ReadOr<uint32_t>(request.overlapped + 16))) {
                    kernel::ResetEvent(event);
                }
                g_pending.push_back(std::move(request));
                error = ERROR_IO_PENDING;
                return -1;
            }
        }
        // The error is still WSAEWOULDBLOCK here, which is what a non-blocking guest socket
        // expects.
        if (non_blocking) {
            return -1;
        }
        // The wait's result is not needed: after readiness or a timeout the loop simply tries
        // again, and a handle closed meanwhile ends it with WSAENOTSOCK.
        ws::WaitSocket(host, false, static_cast<int>(BLOCKING_ROUND_MS));
    }
}

uint32_t IssueOverlappedSend(uint32_t handle, uint32_t descriptors, uint32_t count,
                             uint32_t bytes_out, uint32_t destination, uint32_t overlapped) {
    BufferList buffers;
    if (const int32_t error = ReadBufferList(descriptors, count, buffers)) {
        return Fail(error);
    }
    ws::SocketAddress to;
    if ((destination != 0 && !guest::Read(destination, to)) || !writableOrNull(bytes_out, 4) ||
        !writableOrNull(overlapped, OVERLAPPED_BYTES)) {
        return Fail(ws::WSAEFAULT);
    }
    // This is a copy of the record, so its owner share keeps the host socket object alive until
    // the function returns, although no lock is held here.
    const SocketRecord record = LookupSocket(handle);
    if (record.host == ws::NO_SOCKET) {
        return Fail(ws::WSAENOTSOCK);
    }
    std::vector<uint8_t> bytes;
    // Joins the guest's buffers into one block so that they leave as a single datagram: buffers of
    // 4 and 6 bytes give one of 10. An empty buffer adds nothing, and its address is not required
    // to be readable.
    for (const GuestBuffer& buffer : buffers) {
        const uint8_t* from = guest::ReadableBytes(buffer.address, buffer.length);
        if (buffer.length != 0 && !from) {
            return Fail(ws::WSAEFAULT);
        }
        bytes.insert(bytes.end(), from, from + buffer.length);
    }
    int32_t error = 0;
    const long sent =
        SendDatagram(handle, record.host, bytes.data(), static_cast<uint32_t>(bytes.size()),
                     destination != 0 ? &to : nullptr, error);
    if (sent < 0) {
        return Fail(networkError(error));
    }
    if (bytes_out != 0) {
        guest::Write32(bytes_out, static_cast<uint32_t>(sent));
    }
    if (overlapped != 0) {
        finish(overlapped, static_cast<uint32_t>(sent), 0);
    }
    return 0;
}

// False means nothing has arrived yet and the block is untouched. Any other failure counts as
// done: the error code becomes the block's status with 0 bytes. The caller must remove the request
// from g_pending on true, or it would receive a second time into the same buffers.
bool CompleteRequest(const PendingReceive& request) {
    const SocketRecord* record = FindSocketLocked(request.handle);
    if (!record) {
        finish(request.overlapped, 0, ws::WSAENOTSOCK);
        return true;
    }
    int32_t error = 0;
    const long received = ReceiveDatagram(request.handle, record->host, request.buffers,
                                          request.source, request.source_length, error);
    if (received < 0 && error == ws::WSAEWOULDBLOCK) {
        return false;
    }
    finish(request.overlapped, received < 0 ? 0 : static_cast<uint32_t>(received),
           received < 0 ? static_cast<uint32_t>(error) : 0);
    return true;
}

uint32_t OverlappedResult(uint32_t overlapped, uint32_t bytes_out, uint32_t wait,
                          uint32_t flags_out) {
    if (!guest::ReadableBytes(overlapped, OVERLAPPED_BYTES) || !writableOrNull(bytes_out, 4) ||
        !writableOrNull(flags_out, 4)) {
        SetLastError(ws::WSAEFAULT);
        return 0;
    }
    ResolveJoinPeer();
    for (;;) {
        {
            Guard guard(NetworkLock());
            const auto found = std::find_if(g_pending.begin(), g_pending.end(), [&](const auto& r) {
                return r.overlapped == overlapped;
            });
            // A request that is not in the list has already ended, so its block holds the answer.
            // One still queued gets a try right here, without waiting for the poll thread.
            if (found == g_pending.end() || CompleteRequest(*found)) {
                if (found != g_pending.end()) {
                    g_pending.erase(found);
                }
                break;
            }
        }
        if (wait == 0) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return 0;
        }
        // The sleep is outside the guard's scope, so the poll thread or a cancel can end the
        // request between tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Block block;
    guest::Read(overlapped, block);
    // A request dropped without completion is out of the list but its block still says pending, so
    // it is reported as incomplete even when the caller asked to wait.
    if (block.status == static_cast<uint32_t>(STATUS_PENDING)) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return 0;
    }
    if (bytes_out != 0) {
        guest::Write32(bytes_out, block.bytes);
    }
    if (flags_out != 0) {
        guest::Write32(flags_out, 0);
    }
    if (block.status != 0) {
        SetLastError(static_cast<int32_t>(block.status));
        return 0;
    }
    return 1;
}

// Returns 0 even if the socket had nothing pending. The block is finished before the erase because
// erasing destroys the request that holds its address.
uint32_t CancelReceives(uint32_t handle) {
    Guard guard(NetworkLock());
    for (auto at = g_pending.begin(); at != g_pending.end();) {
        if (at->handle == handle) {
            finish(at->overlapped, 0, ERROR_OPERATION_ABORTED);
            at = g_pending.erase(at);
        } else {
            ++at;
        }
    }
    return 0;
}

void DropPendingLocked(uint32_t handle) {
    g_pending.remove_if([handle](const PendingReceive& r) { return r.handle == handle; });
}

void DropAllPendingLocked() {
    g_pending.clear();
}

size_t PendingCount() {
    Guard guard(NetworkLock());
    return g_pending.size();
}

// Works in three steps: collect the sockets of pending requests under the lock, poll them with the
// lock released, then lock again and complete what became ready. The held shares keep the host
// sockets' objects alive during the unlocked poll.
void PollThread() {
    std::vector<ws::PollEntry> entries;
    std::vector<std::shared_ptr<const HostSocket>> held;
    for (;;) {
        entries.clear();
        held.clear();
        {
            Guard guard(NetworkLock());
            for (const PendingReceive& request : g_pending) {
                const SocketRecord* record = FindSocketLocked(request.handle);
                // Skips requests whose socket is gone and sockets already collected, so three
                // receives on one socket make one entry. Sockets beyond the 64th are left out of
                // this round.
                if (!record || entries.size() == MAX_POLLED_SOCKETS ||
                    std::any_of(entries.begin(), entries.end(),
                                [&](const ws::PollEntry& e) { return e.socket == record->host; })) {
                    continue;
                }
                entries.push_back({record->host, ws::READABLE, 0});
                held.push_back(record->owner);
            }
        }
        int error = 0;
        if (entries.empty() ||
            ws::PollSockets(entries.data(), entries.size(), POLL_WAIT_MS, error) <= 0) {
            // Keeps the thread from spinning when nothing is pending or the poll fails at once; a
            // plain timeout passes through here too.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ResolveJoinPeer();
        Guard guard(NetworkLock());
        for (auto at = g_pending.begin(); at != g_pending.end();) {
            // Looks the handle up again because sockets and requests may have changed during the
            // poll. A request whose socket has gone counts as ready, so CompleteRequest can end it
            // with WSAENOTSOCK.
            const SocketRecord* record = FindSocketLocked(at->handle);
            const bool ready =
                !record || std::any_of(entries.begin(), entries.end(), [&](const ws::PollEntry& e) {
                    return e.socket == record->host && e.ready != 0;
                });
            // With two requests and one datagram on a socket, the older request takes it; the
            // newer gets would-block, CompleteRequest returns false, and it stays queued.
            if (ready && CompleteRequest(*at)) {
                at = g_pending.erase(at);
            } else {
                ++at;
            }
        }
    }
}

} // namespace xnet
