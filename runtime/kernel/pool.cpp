// The game's pool: small blocks carved from arenas of contiguous memory in the 64 MB window,
// where the rollback engine tracks every write. The books are host-side, so that guest writes
// past a block cannot corrupt them; the journal undoes and defers blocks like any allocation.

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/kernel/memory.h"
#include "runtime/kernel/memory_journal.h"
#include "runtime/kernel/range_allocator.h"

namespace memory {
namespace {

constexpr uint32_t ARENA_BYTES = 64 * 1024;
constexpr uint32_t BLOCK_ALIGNMENT = 16;
// Larger blocks get an arena of their own, given back when the block is freed.
constexpr uint32_t LARGEST_SHARED_BLOCK = ARENA_BYTES / 4;

struct Arena {
    uint32_t bytes;
    bool shared;
    std::unique_ptr<RangeAllocator> blocks;
};

std::recursive_mutex pool_lock; // taken before the memory lock and the journal's
std::map<uint32_t, Arena>& arenas() {
    static auto* instance = new std::map<uint32_t, Arena>;
    return *instance;
}

// The arena holding `address`, or end().
std::map<uint32_t, Arena>::iterator arenaOf(uint32_t address) {
    auto& all = arenas();
    auto after = all.upper_bound(address);
    if (after == all.begin()) {
        return all.end();
    }
    auto arena = std::prev(after);
    return uint64_t{address} < uint64_t{arena->first} + arena->second.bytes ? arena : all.end();
}

uint32_t carve(uint64_t bytes) {
    for (auto& [base, arena] : arenas()) {
        if (!arena.shared) {
            continue;
        }
        const uint64_t found =
            arena.blocks->Find(bytes, BLOCK_ALIGNMENT, base, uint64_t{base} + arena.bytes - 1);
        if (found != RangeAllocator::NONE) {
            arena.blocks->Take(found, bytes);
            return static_cast<uint32_t>(found);
        }
    }
    const bool shared = bytes <= LARGEST_SHARED_BLOCK;
    const uint64_t arena_bytes = shared ? ARENA_BYTES : (bytes + PAGE_BYTES - 1) & ~uint64_t{0xFFF};
    if (arena_bytes > PHYSICAL_BYTES) {
        return 0;
    }
    const uint32_t base = AllocatePoolArena(static_cast<uint32_t>(arena_bytes));
    if (base == 0) {
        return 0;
    }
    Arena arena{static_cast<uint32_t>(arena_bytes), shared,
                std::make_unique<RangeAllocator>(base, base + arena_bytes, 0)};
    arena.blocks->Take(base, bytes);
    arenas().emplace(base, std::move(arena));
    return base;
}

} // namespace

uint32_t AllocatePool(uint32_t size) {
    const uint64_t bytes =
        size == 0 ? BLOCK_ALIGNMENT : (uint64_t{size} + BLOCK_ALIGNMENT - 1) & ~uint64_t{15};
    std::lock_guard guard(pool_lock);
    const uint32_t address = carve(bytes);
    if (address == 0) {
        return 0;
    }
    // Ordinary writes, so that a rollback watching the pages sees them.
    std::memset(GuestBase() + address, 0, bytes);
    NoteAllocation(BlockKind::Pool, address);
    return address;
}

void ReleasePoolNow(uint32_t address) {
    std::lock_guard guard(pool_lock);
    auto arena = arenaOf(address);
    if (arena == arenas().end() || arena->second.blocks->Release(address) == 0) {
        return;
    }
    if (!arena->second.shared) {
        ReleaseContiguousNow(arena->first);
        arenas().erase(arena);
    }
}

bool FreePool(uint32_t address) {
    if (address - PHYSICAL_ALIAS < PHYSICAL_BYTES) {
        address = PHYSICAL_WINDOW | PhysicalAddress(address);
    }
    std::lock_guard guard(pool_lock);
    auto arena = arenaOf(address);
    if (arena == arenas().end() || arena->second.blocks->SizeOf(address) == 0) {
        return false;
    }
    if (!DeferFree(BlockKind::Pool, address)) {
        ReleasePoolNow(address);
    }
    return true;
}

uint32_t PoolSize(uint32_t address) {
    if (address - PHYSICAL_ALIAS < PHYSICAL_BYTES) {
        address = PHYSICAL_WINDOW | PhysicalAddress(address);
    }
    std::lock_guard guard(pool_lock);
    auto arena = arenaOf(address);
    return arena == arenas().end() ? 0
                                   : static_cast<uint32_t>(arena->second.blocks->SizeOf(address));
}

} // namespace memory
