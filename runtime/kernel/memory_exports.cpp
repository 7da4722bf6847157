// The guest's memory exports, over memory::.

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// Guest arguments are read by index and the result goes back in eax, the pattern every handler
// here follows. Base and size are in-out values: they are copied to locals, changed there by
// AllocateVirtual, and stored back only on success, so a refused call leaves the guest's two
// variables as they were.
void ntAllocateVirtualMemory(X86Context& c, uint8_t*) {
    const uint32_t base_pointer = guest::Arg(c, 0);
    const uint32_t zero_bits = guest::Arg(c, 1);
    const uint32_t size_pointer = guest::Arg(c, 2);
    uint32_t base;
    uint32_t size;
    // Both pointers are checked before anything is allocated, because the results are written
    // through them afterwards; a bad pointer is thus refused while the user region is still
    // unchanged.
    if (!guest::Read32(base_pointer, base) || !guest::Read32(size_pointer, size) ||
        !memory::IsCommitted(base_pointer, 4) || !memory::IsCommitted(size_pointer, 4)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    if (zero_bits > 21) {
        c.eax = STATUS_INVALID_PARAMETER_2;
        return;
    }
    c.eax = memory::AllocateVirtual(base, size, guest::Arg(c, 3), guest::Arg(c, 4));
    if (c.eax == STATUS_SUCCESS) {
        guest::Write32(base_pointer, base);
        guest::Write32(size_pointer, size);
    }
}

// Same in-out handling as the allocation: FreeVirtual works on local copies, and the guest sees
// the updated range only when the status is success.
void ntFreeVirtualMemory(X86Context& c, uint8_t*) {
    const uint32_t base_pointer = guest::Arg(c, 0);
    const uint32_t size_pointer = guest::Arg(c, 1);
    uint32_t base;
    uint32_t size;
    if (!guest::Read32(base_pointer, base) || !guest::Read32(size_pointer, size)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    c.eax = memory::FreeVirtual(base, size, guest::Arg(c, 2));
    if (c.eax == STATUS_SUCCESS) {
        guest::Write32(base_pointer, base);
        guest::Write32(size_pointer, size);
    }
}

void ntProtectVirtualMemory(X86Context& c, uint8_t*) {
    const uint32_t base_pointer = guest::Arg(c, 0);
    const uint32_t size_pointer = guest::Arg(c, 1);
    const uint32_t old_pointer = guest::Arg(c, 3);
    uint32_t base;
    uint32_t size;
    // The old-protection pointer is only written, never read, so it gets a commit check over its 4
    // bytes instead of a read. This must come before ProtectVirtual, or a bad pointer would be
    // found after the pages had already changed.
    if (!guest::Read32(base_pointer, base) || !guest::Read32(size_pointer, size) ||
        !memory::IsCommitted(old_pointer, 4)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    uint32_t old_protect = 0;
    c.eax = memory::ProtectVirtual(base, size, guest::Arg(c, 2), old_protect);
    if (c.eax == STATUS_SUCCESS) {
        guest::Write32(base_pointer, base);
        guest::Write32(size_pointer, size);
        guest::Write32(old_pointer, old_protect);
    }
}

void ntQueryVirtualMemory(X86Context& c, uint8_t*) {
    const uint32_t buffer = guest::Arg(c, 1);
    // 28 bytes are the seven 32-bit words written below; the two must change together. The check
    // covers the whole record, since a buffer can start in one page and end in the next.
    if (!memory::IsCommitted(buffer, 28)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    memory::VirtualInfo info;
    c.eax = memory::QueryVirtual(guest::Arg(c, 0), info);
    if (c.eax == STATUS_SUCCESS) {
        // The order of these words is the record layout the guest reads, so it is spelled out here
        // and does not depend on how VirtualInfo arranges its fields.
        const uint32_t words[7] = {info.base,        info.allocation_base, info.allocation_protect,
                                   info.region_size, info.state,           info.protect,
                                   info.type};
        guest::WriteBytes(buffer, words, sizeof words);
    }
}

// The full address range leaves placement to the allocator, and eax is 0 when nothing fits.
void mmAllocateContiguousMemory(X86Context& c, uint8_t*) {
    c.eax = memory::AllocateContiguous(guest::Arg(c, 0), 0, 0xFFFFFFFF, 0);
}

void mmAllocateContiguousMemoryEx(X86Context& c, uint8_t*) {
    c.eax = memory::AllocateContiguous(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2),
                                       guest::Arg(c, 3));
    // A failed allocation has no pages to protect. The length comes from ContiguousSize, so the
    // protection covers the block as the allocator records it and not just the bytes requested.
    if (c.eax != 0) {
        memory::SetProtection(c.eax, memory::ContiguousSize(c.eax), guest::Arg(c, 4));
    }
}

void mmFreeContiguousMemory(X86Context& c, uint8_t*) {
    memory::FreeContiguous(guest::Arg(c, 0));
}

void mmGetPhysicalAddress(X86Context& c, uint8_t*) {
    c.eax = memory::PhysicalAddress(guest::Arg(c, 0));
}

void mmPersistContiguousMemory(X86Context&, uint8_t*) {
    // Nothing survives a relaunch but the launch data page, which the boot carries itself.
}

void mmAllocateSystemMemory(X86Context& c, uint8_t*) {
    // Rounds up to whole pages in 64 bits so that the sum cannot wrap: 1 gives 0x1000, while
    // 0xFFFFF001 gives 0x100000000, which the next test rejects; in 32 bits it would have become
    // 0. A request of 0 stays 0 and also returns 0.
    const uint64_t bytes = (uint64_t{guest::Arg(c, 0)} + memory::PAGE_BYTES - 1) & ~uint64_t{0xFFF};
    c.eax = bytes == 0 || bytes > 0xFFFFFFFF
                ? 0
                : memory::AllocateSystem(static_cast<uint32_t>(bytes), memory::PAGE_BYTES);
}

void mmFreeSystemMemory(X86Context& c, uint8_t*) {
    const uint32_t address = guest::Arg(c, 0);
    // The size has to be read before the free, since afterwards no block starts at this address.
    // The guest gets the number of pages freed, which is 0 when the address starts no system
    // block.
    const uint32_t size = memory::SystemSize(address);
    memory::FreeSystem(address);
    c.eax = size / memory::PAGE_BYTES;
}

void mmQueryAddressProtect(X86Context& c, uint8_t*) {
    c.eax = memory::QueryProtection(guest::Arg(c, 0));
}

void mmSetAddressProtect(X86Context& c, uint8_t*) {
    memory::SetProtection(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2));
}

void mmQueryAllocationSize(X86Context& c, uint8_t*) {
    const uint32_t address = guest::Arg(c, 0);
    // A size of 0 means no contiguous block starts here, so the system region is asked next; the
    // result is 0 when neither has one.
    const uint32_t contiguous = memory::ContiguousSize(address);
    c.eax = contiguous != 0 ? contiguous : memory::SystemSize(address);
}

void mmIsAddressValid(X86Context& c, uint8_t*) {
    c.eax = memory::IsCommitted(guest::Arg(c, 0)) ? 1 : 0;
}

// The guest fills in the record's first word with its length before the call, and the same word is
// written back with the answer.
void mmQueryStatistics(X86Context& c, uint8_t*) {
    constexpr uint32_t LENGTH = 36;
    const uint32_t record = guest::Arg(c, 0);
    uint32_t length;
    // Reading the length proves only the first 4 bytes, so the full 36 are checked as well before
    // the record is filled.
    if (!guest::Read32(record, length) || !memory::IsCommitted(record, LENGTH)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    if (length != LENGTH) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const memory::Statistics statistics = memory::QueryStatistics();
    const uint32_t total_pages = memory::PHYSICAL_BYTES / memory::PAGE_BYTES;
    // Committed bytes exclude the physical window, so adding the contiguous bytes counts no page
    // twice. The sum can still exceed the 16384 pages of the console: 48 MB contiguous and 20 MB
    // committed make 17408 pages. The free count below is therefore held at 0 instead of wrapping
    // to a huge number.
    const uint32_t used_pages = static_cast<uint32_t>(
        (statistics.contiguous_bytes + statistics.committed_bytes) / memory::PAGE_BYTES);
    // Nine words fill the 36 bytes. Units differ by position: the committed and reserved entries
    // are in bytes, the total, free and system entries in pages.
    const uint32_t words[9] = {
        LENGTH,
        total_pages,
        used_pages < total_pages ? total_pages - used_pages : 0,
        static_cast<uint32_t>(statistics.committed_bytes),
        static_cast<uint32_t>(statistics.reserved_bytes),
        0,
        static_cast<uint32_t>(statistics.system_bytes / memory::PAGE_BYTES),
        0,
        0,
    };
    guest::WriteBytes(record, words, sizeof words);
    c.eax = STATUS_SUCCESS;
}

// The tag only helps a debugger find a block's owner; nothing here reads it.
void exAllocatePool(X86Context& c, uint8_t*) {
    c.eax = memory::AllocatePool(guest::Arg(c, 0));
}

// The console stops with a bug check on a free of no block; a game that does it keeps running.
void exFreePool(X86Context& c, uint8_t*) {
    const uint32_t address = guest::Arg(c, 0);
    if (!memory::FreePool(address)) {
        LOG_FIRST_FEW(5, 3, "kernel: ExFreePool of %08X, which is no pool block; ignored", address);
    }
}

void exQueryPoolBlockSize(X86Context& c, uint8_t*) {
    c.eax = memory::PoolSize(guest::Arg(c, 0));
}

} // namespace

// The last number is the count of 32-bit stack arguments. A stdcall callee removes them itself, so
// it must include arguments a handler never reads; a wrong count would leave the guest's stack
// pointer off after the call.
void RegisterMemoryExports() {
    RegisterFunction("NtAllocateVirtualMemory", ntAllocateVirtualMemory, CC::Stdcall, 5);
    RegisterFunction("NtFreeVirtualMemory", ntFreeVirtualMemory, CC::Stdcall, 3);
    RegisterFunction("NtProtectVirtualMemory", ntProtectVirtualMemory, CC::Stdcall, 4);
    RegisterFunction("NtQueryVirtualMemory", ntQueryVirtualMemory, CC::Stdcall, 2);
    RegisterFunction("MmAllocateContiguousMemory", mmAllocateContiguousMemory, CC::Stdcall, 1);
    RegisterFunction("MmAllocateContiguousMemoryEx", mmAllocateContiguousMemoryEx, CC::Stdcall, 5);
    RegisterFunction("MmFreeContiguousMemory", mmFreeContiguousMemory, CC::Stdcall, 1);
    RegisterFunction("MmGetPhysicalAddress", mmGetPhysicalAddress, CC::Stdcall, 1);
    RegisterFunction("MmPersistContiguousMemory", mmPersistContiguousMemory, CC::Stdcall, 3);
    RegisterFunction("MmAllocateSystemMemory", mmAllocateSystemMemory, CC::Stdcall, 2);
    RegisterFunction("MmFreeSystemMemory", mmFreeSystemMemory, CC::Stdcall, 2);
    RegisterFunction("MmQueryAddressProtect", mmQueryAddressProtect, CC::Stdcall, 1);
    RegisterFunction("MmSetAddressProtect", mmSetAddressProtect, CC::Stdcall, 3);
    RegisterFunction("MmQueryAllocationSize", mmQueryAllocationSize, CC::Stdcall, 1);
    RegisterFunction("MmIsAddressValid", mmIsAddressValid, CC::Stdcall, 1);
    RegisterFunction("MmQueryStatistics", mmQueryStatistics, CC::Stdcall, 1);
    RegisterFunction("ExAllocatePool", exAllocatePool, CC::Stdcall, 1);
    // Shares the handler of ExAllocatePool, which reads only the size in argument 0; the count of
    // 2 accounts for the tag.
    RegisterFunction("ExAllocatePoolWithTag", exAllocatePool, CC::Stdcall, 2);
    RegisterFunction("ExFreePool", exFreePool, CC::Stdcall, 1);
    RegisterFunction("ExQueryPoolBlockSize", exQueryPoolBlockSize, CC::Stdcall, 1);
}

} // namespace kernel
