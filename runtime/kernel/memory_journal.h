#pragma once

// The memory part of the guest-state journal. While the journal runs, allocations made on the
// journal thread are recorded so that a rollback to their frame or an earlier one frees them,
// and frees made on that thread wait for the commit of their frame (or the end of the journal),
// so that a rollback never finds a block it restores in use by someone else. Other threads'
// allocations and frees take effect at once and are never undone.

#include <cstdint>

namespace memory {

enum class BlockKind : uint8_t { Contiguous, System };

// Called under the memory lock by the allocators.
void NoteAllocation(BlockKind kind, uint32_t address);
// True when the free of an allocated block was deferred; the caller then leaves it allocated.
bool DeferFree(BlockKind kind, uint32_t address);

// The allocators' own frees, taken by the journal when it undoes or commits.
void ReleaseContiguousNow(uint32_t address);
void ReleaseSystemNow(uint32_t address);

} // namespace memory
