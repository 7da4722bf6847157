#pragma once

// Overlapped and gathered transfers: a receive that cannot complete at once is queued with its
// 20-byte guest block {status, bytes, -, -, event} at status 259 and completed later by the poll
// thread or a result query, always under the network lock, so a request completes once.

#include <cstdint>

#include "runtime/devices/xnet/datagrams.h"

namespace xnet {

inline constexpr uint32_t OVERLAPPED_BYTES = 20;

struct PendingReceive {
    uint32_t handle = 0;
    uint32_t overlapped = 0;
    uint32_t source = 0;        // 0: none
    uint32_t source_length = 0; // 0: none
    BufferList buffers;
};

// The receive hooks' body; `source` and `source_length` are 0 for the form without them.
uint32_t IssueOverlapped(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_out,
                         uint32_t flags_out, uint32_t source, uint32_t source_length,
                         uint32_t overlapped);
// One receive into the request's buffers (no lock held): the bytes stored, or -1 with `error`.
// Would-block with an overlapped block queues the request (ERROR_IO_PENDING); without one a
// blocking guest socket waits in rounds and looks its handle up again each round.
long ReceiveOrQueue(PendingReceive request, int32_t& error);
// The gathered-send hooks' body; a send is never left pending.
uint32_t IssueOverlappedSend(uint32_t handle, uint32_t descriptors, uint32_t count,
                             uint32_t bytes_out, uint32_t destination, uint32_t overlapped);
// True when the request is done (completed or failed); network lock held.
bool CompleteRequest(const PendingReceive& request);
// How an overlapped transfer ended: 1 with the byte count, or 0 with the last network error (996
// while it is pending and `wait` is 0).
uint32_t OverlappedResult(uint32_t overlapped, uint32_t bytes_out, uint32_t wait,
                          uint32_t flags_out);
// Ends every pending receive of the socket with 995 and signals its event.
uint32_t CancelReceives(uint32_t handle);

// Network lock held: forget the socket's (or every) pending receive without completing it.
void DropPendingLocked(uint32_t handle);
void DropAllPendingLocked();
size_t PendingCount();

// Completes queued receives as their datagrams arrive; started once by Startup.
[[noreturn]] void PollThread();

} // namespace xnet
