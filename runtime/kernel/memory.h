#pragma once

// Guest memory: the 4 GB guest address space reserved in the host process, its allocators and the
// physical window. One memory lock guards every change; reads of the page table take no lock.
//
// Map: 0x00010000-0x7FFEFFFF user region (the image, NtAllocateVirtualMemory); 0x80000000 the
// 64 MB of console memory (contiguous allocations and the game's pool), 0xF0000000 the same
// memory again; both views always count as committed. 0xB0000000-0xBFFFFFFF the system region
// (AllocateSystem: the runtime's own guest objects).

#include <cstdint>
#include <utility>
#include <vector>

namespace memory {

inline constexpr uint32_t PAGE_BYTES = 4096;
inline constexpr uint32_t PHYSICAL_BYTES = 64u << 20;
inline constexpr uint32_t PHYSICAL_WINDOW = 0x80000000; // the console memory, first view
inline constexpr uint32_t PHYSICAL_ALIAS = 0xF0000000;  // the same memory, second view
inline constexpr uint32_t SYSTEM_FIRST = 0xB0000000;
inline constexpr uint32_t SYSTEM_LAST = 0xBFFFFFFF;
inline constexpr uint32_t USER_FIRST = 0x00010000;
inline constexpr uint32_t USER_LAST = 0x7FFEFFFF;
inline constexpr uint32_t RESERVE_GRANULARITY = 0x10000;

// Guest page protections and allocation types (the console's values).
inline constexpr uint32_t PAGE_NOACCESS = 0x01;
inline constexpr uint32_t PAGE_READONLY = 0x02;
inline constexpr uint32_t PAGE_READWRITE = 0x04;
inline constexpr uint32_t PAGE_EXECUTE = 0x10;
inline constexpr uint32_t PAGE_EXECUTE_READ = 0x20;
inline constexpr uint32_t PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr uint32_t PAGE_GUARD = 0x100;
inline constexpr uint32_t PAGE_NOCACHE = 0x200;
inline constexpr uint32_t PAGE_WRITECOMBINE = 0x400;
inline constexpr uint32_t MEM_COMMIT = 0x1000;
inline constexpr uint32_t MEM_RESERVE = 0x2000;
inline constexpr uint32_t MEM_DECOMMIT = 0x4000;
inline constexpr uint32_t MEM_RELEASE = 0x8000;
inline constexpr uint32_t MEM_FREE = 0x10000;
inline constexpr uint32_t MEM_PRIVATE = 0x20000;
inline constexpr uint32_t MEM_TOP_DOWN = 0x100000;
inline constexpr uint32_t MEM_NOZERO = 0x800000;

// Reserves the guest space and maps both views of the console memory; true when it is up
// (again). Called by the boot and by InitExports.
bool Reserve();

// Host address of guest address 0; null until the guest space is reserved.
uint8_t* GuestBase();

// True when every page of [address, address + size) is committed (the physical views always
// are); false for a range that wraps past 4 GB. Lock-free.
bool IsCommitted(uint32_t address, uint64_t size = 1);

// The guest protection of the page holding `address`, 0 when it is not committed.
uint32_t QueryProtection(uint32_t address);

// Console-physical address of an address in one of the two views; other addresses unchanged.
uint32_t PhysicalAddress(uint32_t address);
// An address below 64 MB becomes 0x80000000 + address; any other address is returned unchanged.
uint32_t PhysicalToVirtual(uint32_t address);

// Page-level commit of guest pages outside the allocators (the image, guest stacks); pages
// already committed keep their contents. Pages of the physical views need no commit.
bool Commit(uint32_t address, uint64_t size, uint32_t protect);
// Pages read zero when committed again.
void Decommit(uint32_t address, uint64_t size);
// Sets the guest protection of committed pages; false when a page is not committed.
bool SetProtection(uint32_t address, uint64_t size, uint32_t protect);

// Host access of committed pages, for write tracking; a range in one physical view changes both
// views. Guest protections are not enforced on the host: committed pages stay readable.
enum class HostAccess : uint8_t { ReadOnly, ReadWrite };
bool SetHostAccess(uint32_t address, uint64_t size, HostAccess access);

// The one commit callback: called after pages are committed (true) or decommitted (false),
// outside the memory lock. Returns the previous callback.
using CommitHook = void (*)(uint32_t address, uint32_t size, bool committed);
CommitHook SetCommitHook(CommitHook hook);

// The user region with the console's NtAllocateVirtualMemory rules; results are NT status codes
// and `base`/`size` are updated as the console does.
uint32_t AllocateVirtual(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect);
uint32_t FreeVirtual(uint32_t& base, uint32_t& size, uint32_t type);
uint32_t ProtectVirtual(uint32_t& base, uint32_t& size, uint32_t protect, uint32_t& old_protect);
struct VirtualInfo {
    uint32_t base = 0;
    uint32_t allocation_base = 0;
    uint32_t allocation_protect = 0;
    uint32_t region_size = 0;
    uint32_t state = 0;
    uint32_t protect = 0;
    uint32_t type = 0;
};
uint32_t QueryVirtual(uint32_t address, VirtualInfo& info);

// Zero-filled contiguous memory in the 0x80000000 view; 0 when nothing fits.
uint32_t AllocateContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment);
void FreeContiguous(uint32_t address);
// Bytes of the contiguous block at `address`, 0 when none starts there.
uint32_t ContiguousSize(uint32_t address);

// Zeroed first-fit blocks of the system region; 0 when nothing fits.
uint32_t AllocateSystem(uint32_t size, uint32_t alignment);
void FreeSystem(uint32_t address);
// Bytes of the system block at `address`, 0 when none starts there.
uint32_t SystemSize(uint32_t address);
// A system block that holds the runtime's own host state rather than game state (a staging
// ring the render thread reads): a rollback armed after it leaves its bytes alone. Freed with
// FreeSystem.
uint32_t AllocateHostState(uint32_t size, uint32_t alignment);
// The host-state blocks in use, as (address, size) pairs in address order.
std::vector<std::pair<uint32_t, uint32_t>> HostStateBlocks();

// The game's pool: zeroed 16-byte-aligned blocks of the 64 MB window, so that a rollback restores
// what the game keeps in them; 0 when nothing fits. Journaled like every allocator here.
uint32_t AllocatePool(uint32_t size);
// Frees a pool block; false when no pool block starts at `address`.
bool FreePool(uint32_t address);
// Bytes of the pool block at `address`, 0 when none starts there.
uint32_t PoolSize(uint32_t address);

struct Statistics {
    uint64_t contiguous_bytes = 0; // in use in the physical window
    uint64_t system_bytes = 0;     // in use in the system region
    uint64_t committed_bytes = 0;  // committed pages outside the physical window
    uint64_t reserved_bytes = 0;   // reserved in the user region
};
Statistics QueryStatistics();

} // namespace memory
