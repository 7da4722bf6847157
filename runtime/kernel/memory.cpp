/*
 * Manages the 4 GB guest address space on top of one host reservation, so that a guest address is
 * an offset from the guest base. A table of page protections records what is committed, and range
 * books record who owns which block: user reservations, contiguous console memory and system
 * blocks. Reserve must have succeeded before the books are of use, and the allocating calls run it
 * themselves. Changes take the memory lock, while commit checks read the atomics without it. Frees
 * are first offered to the rollback journal, which may hold them back; the ReleaseNow functions
 * carry them out.
 */
#include "runtime/kernel/memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "host/memory/memory.h"
#include "runtime/kernel/memory_journal.h"
#include "runtime/kernel/range_allocator.h"
#include "runtime/shell/log.h"

namespace memory {
namespace {

constexpr uint64_t GUEST_BYTES = uint64_t{1} << 32;
constexpr uint32_t PAGE_SHIFT = 12;
// 2^32 bytes in 4 KB pages give 1,048,576 entries, so a 32-bit address shifted right by 12 is a
// valid index.
constexpr uint32_t PAGE_COUNT = static_cast<uint32_t>(GUEST_BYTES >> PAGE_SHIFT);

std::atomic<uint8_t*> guest_base{nullptr};
int physical_memory = -1;

// Guest protection per page; 0 = not committed. Pages of the physical views hold the protection
// given to their contiguous block (0 reads as read-write).
std::atomic<uint16_t> pages[PAGE_COUNT];

// Recursive because the free functions hold it while they call the ReleaseNow functions, which
// lock it again.
std::recursive_mutex& memoryLock() {
    static std::recursive_mutex lock;
    return lock;
}

struct Region {
    uint32_t size;
    // The protection given when the range was reserved. Queries report it as the allocation's
    // protection, while single pages may have changed since.
    uint32_t protect;
};

// Built on first use, so that static initialisers elsewhere may allocate.
struct Books {
    RangeAllocator contiguous{PHYSICAL_WINDOW, uint64_t{PHYSICAL_WINDOW} + PHYSICAL_BYTES,
                              PHYSICAL_WINDOW};
    RangeAllocator system{SYSTEM_FIRST, uint64_t{SYSTEM_LAST} + 1, 0};
    std::map<uint32_t, Region> regions;      // reservations of the user region, by base
    std::map<uint32_t, uint32_t> host_state; // host-state system blocks: address -> size
};

Books& books() {
    // Allocated and not deleted, so the books outlive static destructors and threads still running
    // at exit.
    static Books* instance = new Books;
    return *instance;
}

std::atomic<CommitHook> commit_hook{nullptr};
// Changed under the memory lock. Counts the pages committed outside the physical views, which are
// mapped as a whole.
uint64_t committed_bytes = 0;

bool inView(uint64_t address, uint32_t view) {
    // For an address below the view the unsigned subtraction wraps to a huge value, so the first
    // test already fails.
    return address - view < PHYSICAL_BYTES && address >= view;
}

bool inPhysical(uint64_t address) {
    return inView(address, PHYSICAL_WINDOW) || inView(address, PHYSICAL_ALIAS);
}

// The mask is 64 bits wide; a 32-bit one would clear the upper half and turn an end of 2^32 into
// 0.
uint64_t pageDown(uint64_t address) {
    return address & ~uint64_t{PAGE_BYTES - 1};
}
// 0x1001 becomes 0x2000 while 0x1000 stays. A range that ends at the top of guest memory gives
// 2^32, which is why ends are held in 64 bits.
uint64_t pageUp(uint64_t address) {
    return pageDown(address + PAGE_BYTES - 1);
}

// Accepts one access value in the low byte, with optional modifiers above it. No-access takes no
// modifier, and no-cache excludes write-combine. An access of 0 is refused, which matters because
// a stored 0 means the page is not committed.
bool validProtect(uint32_t protect) {
    const uint32_t access = protect & 0xFF;
    const uint32_t modifiers = protect & ~uint32_t{0xFF};
    if ((modifiers & ~(PAGE_GUARD | PAGE_NOCACHE | PAGE_WRITECOMBINE)) != 0) {
        return false;
    }
    if ((modifiers & PAGE_NOCACHE) && (modifiers & PAGE_WRITECOMBINE)) {
        return false;
    }
    switch (access) {
    case PAGE_NOACCESS:
        return modifiers == 0;
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
        return true;
    default:
        return false;
    }
}

// Hook calls gathered under the lock and made after it is released.
struct HookCalls {
    struct Call {
        uint32_t address;
        uint32_t size;
        bool committed;
    };
    std::vector<Call> calls;

    // Callers declare this object before their lock guard, so it is destroyed after the guard. If
    // a caller further up holds the recursive lock as well, the hook still runs under that one.
    ~HookCalls() {
        const CommitHook hook = commit_hook.load();
        if (hook == nullptr) {
            return;
        }
        for (const Call& call : calls) {
            hook(call.address, call.size, call.committed);
        }
    }
};

// Commits the pages of [first, end) outside the physical views; pages already committed only
// take the new protection. Caller holds the lock.
bool commitPages(uint64_t first, uint64_t end, uint32_t protect, HookCalls& hooks) {
    uint8_t* base = guest_base.load();
    bool changed = false;
    bool done = true;
    uint64_t page = first;
    while (page < end) {
        // Committed pages keep their contents and are not counted again.
        if (pages[page >> PAGE_SHIFT].load() != 0) {
            pages[page >> PAGE_SHIFT].store(static_cast<uint16_t>(protect));
            page += PAGE_BYTES;
            continue;
        }
        // Neighbouring uncommitted pages are gathered so that the host is asked once for the whole
        // run.
        uint64_t run_end = page;
        while (run_end < end && pages[run_end >> PAGE_SHIFT].load() == 0) {
            run_end += PAGE_BYTES;
        }
        // The host pages become read-write whatever the guest protection is; that protection is
        // kept only in the page table here.
        if (!host::memory::Protect(base + page, run_end - page, host::memory::Access::ReadWrite)) {
            logMessage(3, "memory: commit of %llX bytes at %08llX failed: %s",
                       static_cast<unsigned long long>(run_end - page),
                       static_cast<unsigned long long>(page), host::memory::LastError());
            // Runs committed before the failure stay committed; undoing them is left to the
            // caller.
            done = false;
            break;
        }
        // Marked after the host has opened the run, so a commit check without the lock does not
        // report pages the host still refuses.
        for (uint64_t committed = page; committed < run_end; committed += PAGE_BYTES) {
            pages[committed >> PAGE_SHIFT].store(static_cast<uint16_t>(protect),
                                                 std::memory_order_release);
        }
        committed_bytes += run_end - page;
        changed = true;
        page = run_end;
    }
    if (changed) {
        // One call covers the whole range, including pages that were committed before.
        hooks.calls.push_back(
            {static_cast<uint32_t>(first), static_cast<uint32_t>(end - first), true});
    }
    return done;
}

void decommitPages(uint64_t first, uint64_t end, HookCalls& hooks) {
    uint8_t* base = guest_base.load();
    bool changed = false;
    for (uint64_t page = first; page < end; page += PAGE_BYTES) {
        if (pages[page >> PAGE_SHIFT].load() == 0) {
            continue;
        }
        uint64_t run_end = page;
        while (run_end < end && pages[run_end >> PAGE_SHIFT].load() != 0) {
            // The marks go first, so that lock-free checks begin to refuse the pages before the
            // host takes them away.
            pages[run_end >> PAGE_SHIFT].store(0, std::memory_order_release);
            run_end += PAGE_BYTES;
        }
        // Discard comes while the pages are still accessible, then access is removed, leaving the
        // address range reserved for a later commit.
        host::memory::Discard(base + page, run_end - page);
        host::memory::Protect(base + page, run_end - page, host::memory::Access::None);
        committed_bytes -= run_end - page;
        changed = true;
        // The loop then steps one page further. Nothing is missed, since the page at the end of a
        // run is either uncommitted or past the range.
        page = run_end;
    }
    if (changed) {
        hooks.calls.push_back(
            {static_cast<uint32_t>(first), static_cast<uint32_t>(end - first), false});
    }
}

bool allCommitted(uint64_t first, uint64_t end) {
    for (uint64_t page = first; page < end; page += PAGE_BYTES) {
        if (pages[page >> PAGE_SHIFT].load() == 0) {
            return false;
        }
    }
    return true;
}

// The reservation holding [first, end), or books().regions.end().
std::map<uint32_t, Region>::iterator regionHolding(uint64_t first, uint64_t end) {
    // Finds the first region based above the address and steps back to the last one at or below
    // it. With regions at 0x10000 and 0x50000, address 0x20000 leads to the one at 0x10000, whose
    // end must then reach the end of the range.
    auto region = books().regions.upper_bound(static_cast<uint32_t>(first));
    if (region == books().regions.begin()) {
        return books().regions.end();
    }
    region = std::prev(region);
    if (end > uint64_t{region->first} + region->second.size) {
        return books().regions.end();
    }
    return region;
}

// Regions do not overlap each other, so only the neighbours on either side need a look. Ends are
// exclusive, so ranges that merely touch do not count as overlapping.
bool overlapsRegion(uint64_t first, uint64_t end) {
    auto region = books().regions.lower_bound(static_cast<uint32_t>(first));
    if (region != books().regions.end() && region->first < end) {
        return true;
    }
    if (region != books().regions.begin()) {
        region = std::prev(region);
        return uint64_t{region->first} + region->second.size > first;
    }
    return false;
}

// A free user-region range of `size` bytes on a reservation boundary, 0 when none.
uint32_t findFreeRegion(uint64_t size, bool top_down) {
    std::vector<std::pair<uint64_t, uint64_t>> gaps; // [first, end)
    // The map is ordered by base, so one walk yields every gap from low to high, with the space
    // after the last region added at the end.
    uint64_t cursor = USER_FIRST;
    for (const auto& [base, region] : books().regions) {
        gaps.emplace_back(cursor, base);
        cursor = uint64_t{base} + region.size;
    }
    gaps.emplace_back(cursor, uint64_t{USER_LAST} + 1);
    if (top_down) {
        std::reverse(gaps.begin(), gaps.end());
    }
    for (const auto& [first, end] : gaps) {
        const uint64_t aligned = (first + RESERVE_GRANULARITY - 1) & ~uint64_t{0xFFFF};
        // Testing the end first keeps the subtraction from wrapping when aligning has moved the
        // start past the gap.
        if (aligned >= end || end - aligned < size) {
            continue;
        }
        if (!top_down) {
            return static_cast<uint32_t>(aligned);
        }
        // Rounding down stays inside the gap because its aligned start is itself a 64 KB multiple.
        // In a gap from 0x20000 to 0x50000, a block of 0x1000 bytes starts at 0x4F000, rounded
        // down to 0x40000.
        return static_cast<uint32_t>((end - size) & ~uint64_t{0xFFFF});
    }
    return 0;
}

constexpr uint32_t STATUS_SUCCESS = 0;
constexpr uint32_t STATUS_NOT_COMMITTED = 0xC000002D;
constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t STATUS_NO_MEMORY = 0xC0000017;
constexpr uint32_t STATUS_CONFLICTING_ADDRESSES = 0xC0000018;
constexpr uint32_t STATUS_UNABLE_TO_FREE_VM = 0xC000001A;
constexpr uint32_t STATUS_INVALID_PAGE_PROTECTION = 0xC0000045;
constexpr uint32_t STATUS_FREE_VM_NOT_AT_BASE = 0xC000009F;
constexpr uint32_t STATUS_MEMORY_NOT_ALLOCATED = 0xC00000A0;

} // namespace

// Does its work once; later calls find the base set and return at once, which lets the allocators
// call it freely.
bool Reserve() {
    std::lock_guard guard(memoryLock());
    if (guest_base.load() != nullptr) {
        return true;
    }
    uint8_t* base = host::memory::Reserve(GUEST_BYTES);
    if (base == nullptr) {
        logMessage(3, "memory: the 4 GB guest space could not be reserved: %s",
                   host::memory::LastError());
        return false;
    }
    // One shared memory object is mapped at two places, so a write through either view shows in
    // the other.
    physical_memory = host::memory::CreateSharedMemory("guest-physical", PHYSICAL_BYTES);
    if (physical_memory < 0 ||
        !host::memory::MapView(base + PHYSICAL_WINDOW, PHYSICAL_BYTES, physical_memory) ||
        !host::memory::MapView(base + PHYSICAL_ALIAS, PHYSICAL_BYTES, physical_memory)) {
        logMessage(3, "memory: the console memory views could not be mapped: %s",
                   host::memory::LastError());
        return false;
    }
    // Published last: whoever sees a base that is not null also has both views mapped.
    guest_base.store(base);
    return true;
}

uint8_t* GuestBase() {
    return guest_base.load(std::memory_order_acquire);
}

// Takes no lock, so the answer can be out of date if another thread commits or decommits
// meanwhile. An empty range counts as committed, and so does each address in the physical views.
bool IsCommitted(uint32_t address, uint64_t size) {
    if (guest_base.load(std::memory_order_relaxed) == nullptr) {
        return false;
    }
    // Quick path for a single byte, which cannot cross a page.
    if (size <= 1) {
        return size == 0 || inPhysical(address) ||
               pages[address >> PAGE_SHIFT].load(std::memory_order_relaxed) != 0;
    }
    const uint64_t end = uint64_t{address} + size;
    if (end > GUEST_BYTES) {
        return false;
    }
    for (uint64_t page = pageDown(address); page < end; page += PAGE_BYTES) {
        if (inView(page, PHYSICAL_WINDOW)) {
            // Jumps to the view's last page, and the loop's step then lands just past the view,
            // which saves walking all its pages.
            page = uint64_t{PHYSICAL_WINDOW} + PHYSICAL_BYTES - PAGE_BYTES;
            continue;
        }
        if (inView(page, PHYSICAL_ALIAS)) {
            page = uint64_t{PHYSICAL_ALIAS} + PHYSICAL_BYTES - PAGE_BYTES;
            continue;
        }
        if (pages[page >> PAGE_SHIFT].load(std::memory_order_relaxed) == 0) {
            return false;
        }
    }
    return true;
}

uint32_t QueryProtection(uint32_t address) {
    if (guest_base.load() == nullptr) {
        return 0;
    }
    if (inPhysical(address)) {
        // Both views share the entries of the window, so an alias address is first turned into the
        // matching window address.
        const uint16_t protect = pages[(PHYSICAL_WINDOW | PhysicalAddress(address)) >> PAGE_SHIFT];
        return protect != 0 ? protect : PAGE_READWRITE;
    }
    return pages[address >> PAGE_SHIFT].load();
}

// The mask relies on the size being a power of two and the views being aligned to it. An address
// 0x1234 bytes into either view gives 0x1234; one outside both comes back unchanged.
uint32_t PhysicalAddress(uint32_t address) {
    return inPhysical(address) ? (address & (PHYSICAL_BYTES - 1)) : address;
}

uint32_t PhysicalToVirtual(uint32_t address) {
    return address < PHYSICAL_BYTES ? PHYSICAL_WINDOW + address : address;
}

bool Commit(uint32_t address, uint64_t size, uint32_t protect) {
    const uint64_t end = pageUp(uint64_t{address} + size);
    // The end was computed in 64 bits, so a range past the top is caught here: 0xFFFFF800 plus
    // 0x1000 bytes rounds up to 0x100001000 and is refused.
    if (size == 0 || end > GUEST_BYTES || !validProtect(protect) || !Reserve()) {
        return false;
    }
    const uint64_t first = pageDown(address);
    HookCalls hooks;
    std::lock_guard guard(memoryLock());
    // The views were mapped whole by Reserve, so there is nothing to commit, and the given
    // protection is not recorded.
    if (inPhysical(first) && inPhysical(end - 1)) {
        return true;
    }
    if (inPhysical(first) || inPhysical(end - 1) ||
        (first < PHYSICAL_WINDOW && end > uint64_t{PHYSICAL_WINDOW} + PHYSICAL_BYTES)) {
        return false; // a range that straddles a view's edge
    }
    return commitPages(first, end, protect, hooks);
}

void Decommit(uint32_t address, uint64_t size) {
    const uint64_t end = pageUp(uint64_t{address} + size);
    if (size == 0 || end > GUEST_BYTES || guest_base.load() == nullptr) {
        return;
    }
    const uint64_t first = pageDown(address);
    HookCalls hooks;
    std::lock_guard guard(memoryLock());
    // The views stay mapped for the life of the process; a range that starts or ends in one is
    // left alone.
    if (inPhysical(first) || inPhysical(end - 1)) {
        return;
    }
    decommitPages(first, end, hooks);
}

// Changes what the guest is told about its pages, not what the host allows; SetHostAccess does the
// latter.
bool SetProtection(uint32_t address, uint64_t size, uint32_t protect) {
    const uint64_t end = pageUp(uint64_t{address} + size);
    if (size == 0 || end > GUEST_BYTES || !validProtect(protect) || guest_base.load() == nullptr) {
        return false;
    }
    const uint64_t first = pageDown(address);
    std::lock_guard guard(memoryLock());
    if (inPhysical(first)) {
        if (!inPhysical(end - 1)) {
            return false;
        }
        const uint64_t offset = PhysicalAddress(static_cast<uint32_t>(first));
        for (uint64_t page = 0; page < end - first; page += PAGE_BYTES) {
            // Stored under the window's entries even when the caller used the alias, since that is
            // where queries look.
            pages[(PHYSICAL_WINDOW + offset + page) >> PAGE_SHIFT].store(
                static_cast<uint16_t>(protect));
        }
        return true;
    }
    // Checked for the whole range first, so a refusal leaves every page as it was. Storing into an
    // uncommitted page would also mark it as committed.
    if (!allCommitted(first, end)) {
        return false;
    }
    for (uint64_t page = first; page < end; page += PAGE_BYTES) {
        pages[page >> PAGE_SHIFT].store(static_cast<uint16_t>(protect));
    }
    return true;
}

// Changes the host's access only; the guest protection in the page table stays, so queries do not
// show the difference.
bool SetHostAccess(uint32_t address, uint64_t size, HostAccess access) {
    const uint64_t end = pageUp(uint64_t{address} + size);
    uint8_t* base = guest_base.load();
    if (size == 0 || end > GUEST_BYTES || base == nullptr) {
        return false;
    }
    const uint64_t first = pageDown(address);
    const auto host_access = access == HostAccess::ReadOnly ? host::memory::Access::Read
                                                            : host::memory::Access::ReadWrite;
    std::lock_guard guard(memoryLock());
    if (inPhysical(first)) {
        if (!inPhysical(end - 1)) {
            return false;
        }
        const uint64_t offset = PhysicalAddress(static_cast<uint32_t>(first));
        // The host protects each mapping separately, so both views must change, or a write through
        // the other would still go through.
        return host::memory::Protect(base + PHYSICAL_WINDOW + offset, end - first, host_access) &&
               host::memory::Protect(base + PHYSICAL_ALIAS + offset, end - first, host_access);
    }
    return allCommitted(first, end) &&
           host::memory::Protect(base + first, end - first, host_access);
}

// Hands back the previous hook. The new one is not told of pages committed before it was set.
CommitHook SetCommitHook(CommitHook hook) {
    return commit_hook.exchange(hook);
}

// On success base and size come back rounded to what was really reserved or committed.
uint32_t AllocateVirtual(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect) {
    if ((type & ~(MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN | MEM_NOZERO)) != 0 ||
        (type & (MEM_COMMIT | MEM_RESERVE)) == 0 || size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!validProtect(protect)) {
        return STATUS_INVALID_PAGE_PROTECTION;
    }
    if (!Reserve()) {
        return STATUS_NO_MEMORY;
    }
    HookCalls hooks;
    std::lock_guard guard(memoryLock());
    // A zero base leaves the choice of address to this function, so it reserves a range even when
    // only a commit was asked for.
    const bool reserve = (type & MEM_RESERVE) != 0 || base == 0;
    if (reserve) {
        uint64_t first;
        uint64_t end;
        if (base == 0) {
            const uint64_t bytes = pageUp(size);
            first = findFreeRegion(bytes, (type & MEM_TOP_DOWN) != 0);
            if (first == 0) {
                return STATUS_NO_MEMORY;
            }
            end = first + bytes;
        } else {
            // The start goes down to a 64 KB boundary but the end only up to a page: base 0x12345
            // with 0x1000 bytes gives 0x10000 to 0x14000, a size of 0x4000.
            first = base & ~uint32_t{RESERVE_GRANULARITY - 1};
            end = pageUp(uint64_t{base} + size);
        }
        if (first < USER_FIRST || end > uint64_t{USER_LAST} + 1) {
            return STATUS_INVALID_PARAMETER;
        }
        // Tested before the commit, so that no page of another reservation is touched.
        if (overlapsRegion(first, end)) {
            return STATUS_CONFLICTING_ADDRESSES;
        }
        if ((type & MEM_COMMIT) != 0 && !commitPages(first, end, protect, hooks)) {
            // A commit that failed halfway may have left earlier runs committed. No region has
            // been recorded yet, so the books need no repair.
            decommitPages(first, end, hooks);
            return STATUS_NO_MEMORY;
        }
        books().regions[static_cast<uint32_t>(first)] = {static_cast<uint32_t>(end - first),
                                                         protect};
        NoteAllocation(BlockKind::Virtual, static_cast<uint32_t>(first));
        base = static_cast<uint32_t>(first);
        size = static_cast<uint32_t>(end - first);
        return STATUS_SUCCESS;
    }
    const uint64_t first = pageDown(base);
    const uint64_t end = pageUp(uint64_t{base} + size);
    if (end > GUEST_BYTES) {
        return STATUS_CONFLICTING_ADDRESSES;
    }
    const auto region = regionHolding(first, end);
    // A region whose release waits for the journal is still in the books, but for the guest it is
    // already gone.
    if (region == books().regions.end() || VirtualReleasePending(region->first)) {
        return STATUS_CONFLICTING_ADDRESSES;
    }
    if (!commitPages(first, end, protect, hooks)) {
        return STATUS_NO_MEMORY;
    }
    // A deferred decommit left its pages and their old bytes in place. The guest commits them
    // again here and expects fresh pages, so the ranges taken back are zeroed.
    for (const auto& [from, to] : TakeBackDecommits(first, end)) {
        std::memset(guest_base.load() + from, 0, to - from);
    }
    base = static_cast<uint32_t>(first);
    size = static_cast<uint32_t>(end - first);
    return STATUS_SUCCESS;
}

namespace {

// `defer`: on the journal thread, a free that passes every check waits for the journal.
uint32_t freeVirtual(uint32_t& base, uint32_t& size, uint32_t type, bool defer) {
    // The type must be exactly one of the two; a combination of both is refused.
    if (type != MEM_DECOMMIT && type != MEM_RELEASE) {
        return STATUS_INVALID_PARAMETER;
    }
    if (guest_base.load() == nullptr) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    HookCalls hooks;
    std::lock_guard guard(memoryLock());
    const uint64_t first = pageDown(base);
    // Size 0 stands for the rest of the region, whose end is not known yet, so one byte is enough
    // to look the region up.
    const uint64_t end = size == 0 ? first + 1 : pageUp(uint64_t{base} + size);
    if (end > GUEST_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto region = regionHolding(first, end);
    // To the guest a pending release has already happened, so a second free fails. When the
    // release is carried out for real this test is skipped, or it would refuse itself.
    if (region == books().regions.end() || (defer && VirtualReleasePending(region->first))) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    const uint64_t region_end = uint64_t{region->first} + region->second.size;
    if (type == MEM_RELEASE) {
        // A reservation is released only as a whole: either size 0 at its exact base, or a range
        // whose rounded ends match it.
        if (size != 0) {
            if (first != region->first || end != region_end) {
                return STATUS_UNABLE_TO_FREE_VM;
            }
        } else if (first != region->first) {
            return STATUS_FREE_VM_NOT_AT_BASE;
        }
        // Copied to the caller before the entry is erased, and also what the journal needs to
        // repeat the call later.
        base = region->first;
        size = region->second.size;
        // When the journal takes the free, the pages and the region stay as they are, so a
        // rollback still finds the contents.
        if (defer && DeferVirtualFree(base, size, MEM_RELEASE)) {
            return STATUS_SUCCESS;
        }
        decommitPages(region->first, region_end, hooks);
        books().regions.erase(region);
        return STATUS_SUCCESS;
    }
    // With size 0 this runs from the given page to the end of the region, not from the region's
    // base. The reservation itself remains.
    const uint64_t decommit_end = size == 0 ? region_end : end;
    base = static_cast<uint32_t>(first);
    size = static_cast<uint32_t>(decommit_end - first);
    if (defer && DeferVirtualFree(base, size, MEM_DECOMMIT)) {
        return STATUS_SUCCESS;
    }
    decommitPages(first, decommit_end, hooks);
    return STATUS_SUCCESS;
}

} // namespace

uint32_t FreeVirtual(uint32_t& base, uint32_t& size, uint32_t type) {
    return freeVirtual(base, size, type, true);
}

// Frees without offering the range to the journal again, so it can finish a free that was
// deferred. The status is dropped.
void ReleaseVirtualNow(uint32_t base, uint32_t size, uint32_t type) {
    freeVirtual(base, size, type, false);
}

uint32_t ProtectVirtual(uint32_t& base, uint32_t& size, uint32_t protect, uint32_t& old_protect) {
    if (!validProtect(protect)) {
        return STATUS_INVALID_PAGE_PROTECTION;
    }
    if (size == 0 || guest_base.load() == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(memoryLock());
    const uint64_t first = pageDown(base);
    const uint64_t end = pageUp(uint64_t{base} + size);
    if (end > GUEST_BYTES || regionHolding(first, end) == books().regions.end()) {
        return STATUS_CONFLICTING_ADDRESSES;
    }
    // Reserved pages hold no protection to change, so one of them fails the call before anything
    // is stored.
    if (!allCommitted(first, end)) {
        return STATUS_NOT_COMMITTED;
    }
    // Only the first page's old value is reported, even if later pages had another.
    old_protect = pages[first >> PAGE_SHIFT].load();
    for (uint64_t page = first; page < end; page += PAGE_BYTES) {
        pages[page >> PAGE_SHIFT].store(static_cast<uint16_t>(protect));
    }
    base = static_cast<uint32_t>(first);
    size = static_cast<uint32_t>(end - first);
    return STATUS_SUCCESS;
}

namespace {

// Pages outside the user region (system blocks, guest stacks, the physical views): one run of
// pages in the same state and protection, each page its own allocation.
void queryKernelPages(uint64_t page, VirtualInfo& info) {
    const bool physical = inPhysical(page);
    const uint32_t protect =
        physical ? QueryProtection(static_cast<uint32_t>(page)) : pages[page >> PAGE_SHIFT].load();
    uint64_t end = page + PAGE_BYTES;
    // The run also stops at the edge of a physical view, so that view pages and ordinary pages are
    // not reported as one.
    while (end < GUEST_BYTES && inPhysical(end) == physical &&
           (physical ? QueryProtection(static_cast<uint32_t>(end))
                     : pages[end >> PAGE_SHIFT].load()) == protect) {
        end += PAGE_BYTES;
    }
    // Capped at the largest multiple of a page that fits in 32 bits.
    info.region_size = static_cast<uint32_t>(std::min<uint64_t>(end - page, 0xFFFFF000));
    if (protect == 0) {
        info.state = MEM_FREE;
        info.protect = PAGE_NOACCESS;
        return;
    }
    info.allocation_base = static_cast<uint32_t>(page);
    info.allocation_protect = protect;
    info.state = MEM_COMMIT;
    info.protect = protect;
    info.type = MEM_PRIVATE;
}

} // namespace

uint32_t QueryVirtual(uint32_t address, VirtualInfo& info) {
    if (address < USER_FIRST || guest_base.load() == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(memoryLock());
    // Cleared first, so the fields a free range has no values for, such as its allocation base,
    // read as 0.
    info = {};
    const uint64_t page = pageDown(address);
    info.base = static_cast<uint32_t>(page);
    if (address > USER_LAST) {
        queryKernelPages(page, info);
        return STATUS_SUCCESS;
    }
    const auto region = regionHolding(page, page + 1);
    if (region == books().regions.end()) {
        const auto next = books().regions.upper_bound(address);
        // Free space reaches to the next reservation, or to the end of the user region when none
        // follows.
        const uint64_t end = next == books().regions.end() ? uint64_t{USER_LAST} + 1 : next->first;
        info.region_size = static_cast<uint32_t>(end - page);
        info.state = MEM_FREE;
        info.protect = PAGE_NOACCESS;
        return STATUS_SUCCESS;
    }
    const uint64_t region_end = uint64_t{region->first} + region->second.size;
    const uint16_t protect = pages[page >> PAGE_SHIFT].load();
    uint64_t end = page;
    // Extends while the protection stays the same, with 0 standing for reserved but not committed.
    // In a 16-page reservation with its first 4 pages committed, a query at the base gives 0x4000
    // bytes and one at the fifth page gives 0xC000.
    while (end < region_end && pages[end >> PAGE_SHIFT].load() == protect) {
        end += PAGE_BYTES;
    }
    info.allocation_base = region->first;
    info.allocation_protect = region->second.protect;
    info.region_size = static_cast<uint32_t>(end - page);
    info.state = protect != 0 ? MEM_COMMIT : MEM_RESERVE;
    info.protect = protect;
    info.type = MEM_PRIVATE;
    return STATUS_SUCCESS;
}

namespace {

uint32_t allocateContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment,
                            bool journaled) {
    if (!Reserve()) {
        return 0;
    }
    const uint64_t bytes = size == 0 ? PAGE_BYTES : pageUp(size);
    // The least common multiple satisfies both the caller and the page size: 0x1800 becomes
    // 0x3000, while a power of two above a page stays as it is.
    const uint64_t align =
        alignment < PAGE_BYTES + 1 ? PAGE_BYTES : std::lcm(uint64_t{alignment}, PAGE_BYTES);
    // The lower bound is masked, so a window address works as well as a physical one. The upper
    // bound is clamped instead, so 0xFFFFFFFF means the last byte of console memory.
    const uint32_t low = PHYSICAL_WINDOW | (lowest & (PHYSICAL_BYTES - 1));
    const uint32_t high = PHYSICAL_WINDOW | std::min(highest, PHYSICAL_BYTES - 1);
    std::lock_guard guard(memoryLock());
    const uint64_t address = books().contiguous.Find(bytes, align, low, high);
    if (address == RangeAllocator::NONE) {
        logMessage(3,
                   "memory: contiguous allocation of %X bytes failed (%X..%X align %X), %llu KB "
                   "in use",
                   static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFF)), low, high,
                   static_cast<uint32_t>(std::min<uint64_t>(align, 0xFFFFFFFF)),
                   static_cast<unsigned long long>(books().contiguous.UsedBytes() / 1024));
        return 0;
    }
    books().contiguous.Take(address, bytes);
    // Each new block starts as read-write, whatever protection an earlier block left on these
    // pages.
    for (uint64_t page = address; page < address + bytes; page += PAGE_BYTES) {
        pages[page >> PAGE_SHIFT].store(PAGE_READWRITE);
    }
    // Ordinary writes, so that a rollback watching the pages sees them.
    std::memset(guest_base.load() + address, 0, bytes);
    // Pool arenas are not reported, so the journal does not learn of them as allocations made
    // within a frame.
    if (journaled) {
        NoteAllocation(BlockKind::Contiguous, static_cast<uint32_t>(address));
    }
    return static_cast<uint32_t>(address);
}

} // namespace

uint32_t AllocateContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment) {
    return allocateContiguous(size, lowest, highest, alignment, true);
}

// Takes a block from anywhere in console memory at page alignment.
uint32_t AllocatePoolArena(uint32_t size) {
    return allocateContiguous(size, 0, 0xFFFFFFFF, 0, false);
}

void ReleaseContiguousNow(uint32_t address) {
    std::lock_guard guard(memoryLock());
    const uint64_t bytes = books().contiguous.Release(address);
    for (uint64_t page = address; page < address + bytes; page += PAGE_BYTES) {
        // In the views 0 does not mean uncommitted: the memory stays mapped and the pages read as
        // read-write again.
        pages[page >> PAGE_SHIFT].store(0);
    }
}

void FreeContiguous(uint32_t address) {
    // The books know blocks by their window address, so an alias address is translated first.
    if (inView(address, PHYSICAL_ALIAS)) {
        address = PHYSICAL_WINDOW | PhysicalAddress(address);
    }
    std::lock_guard guard(memoryLock());
    // An address that names no block is dropped before the journal is asked. A deferred block
    // stays taken, so its memory cannot be handed out before the journal releases it.
    if (books().contiguous.SizeOf(address) == 0 || DeferFree(BlockKind::Contiguous, address)) {
        return;
    }
    ReleaseContiguousNow(address);
}

uint32_t ContiguousSize(uint32_t address) {
    if (inView(address, PHYSICAL_ALIAS)) {
        address = PHYSICAL_WINDOW | PhysicalAddress(address);
    }
    std::lock_guard guard(memoryLock());
    return static_cast<uint32_t>(books().contiguous.SizeOf(address));
}

uint32_t AllocateSystem(uint32_t size, uint32_t alignment) {
    if (!Reserve()) {
        return 0;
    }
    // Sizes go up to a multiple of 16, so 20 bytes take 32. An alignment that is no multiple of 16
    // is combined with it: 24 gives 48.
    const uint64_t bytes = size == 0 ? 16 : (uint64_t{size} + 15) & ~uint64_t{15};
    const uint64_t align = alignment <= 16 ? 16 : std::lcm(uint64_t{alignment}, uint64_t{16});
    HookCalls hooks;
    std::lock_guard guard(memoryLock());
    const uint64_t address = books().system.Find(bytes, align, SYSTEM_FIRST, SYSTEM_LAST);
    if (address == RangeAllocator::NONE) {
        return 0;
    }
    // Small blocks share pages, so some may be committed already. The block is taken only after
    // this succeeds, so a failure leaves the allocator unchanged.
    if (!commitPages(pageDown(address), pageUp(address + bytes), PAGE_READWRITE, hooks)) {
        return 0;
    }
    books().system.Take(address, bytes);
    // Needed even for reused pages, which stay committed after a release and still hold the old
    // block's bytes.
    std::memset(guest_base.load() + address, 0, bytes);
    NoteAllocation(BlockKind::System, static_cast<uint32_t>(address));
    return static_cast<uint32_t>(address);
}

void ReleaseSystemNow(uint32_t address) {
    // The pages stay committed for the next blocks; every block is zeroed when handed out.
    std::lock_guard guard(memoryLock());
    books().system.Release(address);
    // Does nothing for an ordinary block, which has no entry here.
    books().host_state.erase(address);
}

uint32_t AllocateHostState(uint32_t size, uint32_t alignment) {
    // Allocated first: the commit callback runs outside the memory lock.
    const uint32_t address = AllocateSystem(size, alignment);
    std::lock_guard guard(memoryLock());
    if (address != 0) {
        // Records the size the allocator holds, which is the request rounded up to 16 bytes.
        books().host_state[address] = static_cast<uint32_t>(books().system.SizeOf(address));
    }
    return address;
}

// Returns a copy in address order, so the caller can walk it without the lock.
std::vector<std::pair<uint32_t, uint32_t>> HostStateBlocks() {
    std::lock_guard guard(memoryLock());
    return {books().host_state.begin(), books().host_state.end()};
}

void FreeSystem(uint32_t address) {
    std::lock_guard guard(memoryLock());
    // Freeing an unknown address, 0 included when it starts no block, has no effect. Otherwise the
    // journal may keep the block until the free is final.
    if (books().system.SizeOf(address) == 0 || DeferFree(BlockKind::System, address)) {
        return;
    }
    ReleaseSystemNow(address);
}

uint32_t SystemSize(uint32_t address) {
    std::lock_guard guard(memoryLock());
    return static_cast<uint32_t>(books().system.SizeOf(address));
}

// All figures are taken under one lock and so belong to the same moment. Blocks whose free is
// still deferred count as in use, and the committed bytes leave out the physical views.
Statistics QueryStatistics() {
    std::lock_guard guard(memoryLock());
    Statistics statistics;
    statistics.contiguous_bytes = books().contiguous.UsedBytes();
    statistics.system_bytes = books().system.UsedBytes();
    statistics.committed_bytes = committed_bytes;
    for (const auto& entry : books().regions) {
        statistics.reserved_bytes += entry.second.size;
    }
    return statistics;
}

} // namespace memory
