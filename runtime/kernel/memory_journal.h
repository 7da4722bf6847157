#pragma once

// The memory part of the guest-state journal. While the journal runs, allocations made on the
// journal thread (contiguous and system blocks, user-region reservations) are recorded so that a
// rollback to their frame or an earlier one frees them, and frees made on that thread (blocks,
// releases and decommits of the user region) wait for the commit of their frame or the end of the
// journal, so that a rollback never finds memory it restores handed out again or gone. Other
// threads' allocations and frees take effect at once and are never undone.

#include <cstdint>
#include <utility>
#include <vector>

namespace memory {

enum class BlockKind : uint8_t { Contiguous, System, Virtual, Pool };

// Called under the memory lock by the allocators. For Virtual, `address` is a reservation's base.
void NoteAllocation(BlockKind kind, uint32_t address);
// True when the free of an allocated block was deferred; the caller then leaves it allocated.
bool DeferFree(BlockKind kind, uint32_t address);
// The same for FreeVirtual of [base, base + size) (both already checked and rounded).
bool DeferVirtualFree(uint32_t base, uint32_t size, uint32_t type);
// True when a release of the reservation at `base` is waiting.
bool VirtualReleasePending(uint32_t base);
// A commit of [first, end) takes back the waiting decommits of those pages and returns the ranges
// it took back; the caller zeroes them, as the decommit would have.
std::vector<std::pair<uint64_t, uint64_t>> TakeBackDecommits(uint64_t first, uint64_t end);

// The allocators' own frees, taken by the journal when it undoes or commits.
void ReleaseContiguousNow(uint32_t address);
void ReleaseSystemNow(uint32_t address);
void ReleasePoolNow(uint32_t address);

// Contiguous pages for the pool's arenas: never noted, since the pool journals its own blocks and
// an arena must outlive the rollback of the block that made it. Freed with ReleaseContiguousNow.
uint32_t AllocatePoolArena(uint32_t size);
void ReleaseVirtualNow(uint32_t base, uint32_t size, uint32_t type);

} // namespace memory
