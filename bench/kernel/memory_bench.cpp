/*
 * Measures the guest memory layer: commit and decommit, committed-address lookups, the system and
 * contiguous allocators, a write-fault round trip and the mappings that alternating protections
 * create, and also the cost of reading the host clock. Each memory benchmark calls
 * memory::Reserve() before it uses a guest address. The allocator benchmarks build their live
 * blocks before the timed loop and free them after it. The fault benchmark shares guest_base with
 * its handler, so it sets the pointer before it installs the trap.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/memory/fault_trap.h"
#include "host/memory/memory.h"
#include "runtime/kernel/clock.h"
#include "runtime/kernel/memory.h"

namespace {

constexpr uint32_t USER_ADDRESS = 0x10000000;

void BM_CommitDecommit(benchmark::State& state) {
    memory::Reserve();
    const uint32_t bytes = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        memory::Commit(USER_ADDRESS, bytes, memory::PAGE_READWRITE);
        memory::Decommit(USER_ADDRESS, bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_CommitDecommit)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

// The same with every page written once between commit and decommit.
void BM_CommitTouchDecommit(benchmark::State& state) {
    memory::Reserve();
    const uint32_t bytes = static_cast<uint32_t>(state.range(0));
    uint8_t* base = memory::GuestBase();
    for (auto _ : state) {
        memory::Commit(USER_ADDRESS, bytes, memory::PAGE_READWRITE);
        // One byte per page is enough to make the host back that page, so this adds the
        // first-touch cost to the commit and decommit pair.
        for (uint32_t page = 0; page < bytes; page += memory::PAGE_BYTES) {
            base[USER_ADDRESS + page] = 1;
        }
        memory::Decommit(USER_ADDRESS, bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_CommitTouchDecommit)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_IsCommitted(benchmark::State& state) {
    memory::Reserve();
    memory::Commit(USER_ADDRESS, 1 << 20, memory::PAGE_READWRITE);
    const uint32_t addresses[] = {USER_ADDRESS + 100, 0x80001234, 0x00300000, 0xF0000010};
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the four addresses, so the lookup does not see the same one
        // twice in a row.
        benchmark::DoNotOptimize(memory::IsCommitted(addresses[i++ & 3]));
    }
}
BENCHMARK(BM_IsCommitted);

void BM_IsCommittedRange(benchmark::State& state) {
    memory::Reserve();
    memory::Commit(USER_ADDRESS, 1 << 20, memory::PAGE_READWRITE);
    const uint64_t bytes = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        // The largest range, 1 << 20, is exactly what was committed above, so every size asked
        // about lies wholly inside committed memory.
        benchmark::DoNotOptimize(memory::IsCommitted(USER_ADDRESS, bytes));
    }
}
BENCHMARK(BM_IsCommittedRange)->Arg(16)->Arg(64 << 10)->Arg(1 << 20);

// One free and one allocation of a mixed size, with 10,000 blocks live.
void BM_SystemAllocatorWithLiveBlocks(benchmark::State& state) {
    memory::Reserve();
    // The fixed seed gives the same sequence of sizes and victims in each run, which keeps results
    // comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> size(12, 4096);
    std::vector<uint32_t> live;
    for (int i = 0; i < 10000; ++i) {
        live.push_back(memory::AllocateSystem(size(random), 16));
    }
    std::uniform_int_distribution<size_t> pick(0, live.size() - 1);
    for (auto _ : state) {
        const size_t victim = pick(random);
        memory::FreeSystem(live[victim]);
        // The new block takes the victim's slot, so the number of live blocks stays at 10,000
        // while the sizes keep changing.
        live[victim] = memory::AllocateSystem(size(random), 16);
        benchmark::DoNotOptimize(live[victim]);
    }
    for (const uint32_t block : live) {
        memory::FreeSystem(block);
    }
}
BENCHMARK(BM_SystemAllocatorWithLiveBlocks);

void BM_ContiguousAllocatorFragmented(benchmark::State& state) {
    memory::Reserve();
    std::vector<uint32_t> live;
    for (int i = 0; i < 2000; ++i) {
        // Sizes repeat as 0x1000, 0x2000, 0x3000.
        live.push_back(memory::AllocateContiguous(0x1000 * (1 + i % 3), 0, 0xFFFFFFFF, 0));
    }
    // Frees the even-numbered blocks, which include all three sizes; the 1,000 odd-numbered ones
    // stay live until the loop after the timing.
    for (size_t i = 0; i < live.size(); i += 2) {
        memory::FreeContiguous(live[i]);
    }
    for (auto _ : state) {
        // 0x3000 is the largest of the sizes used above, so a gap left by a single smaller block
        // cannot hold it. Freeing the block at once keeps the number of live blocks the same for
        // each iteration.
        const uint32_t block = memory::AllocateContiguous(0x3000, 0, 0xFFFFFFFF, 0x10000);
        memory::FreeContiguous(block);
    }
    for (size_t i = 1; i < live.size(); i += 2) {
        memory::FreeContiguous(live[i]);
    }
}
BENCHMARK(BM_ContiguousAllocatorFragmented);

// Write tracking: protect a page, write it, the fault handler unprotects it, the write resumes.
uint8_t* guest_base = nullptr;

bool unprotectPage(void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto base = reinterpret_cast<uintptr_t>(guest_base);
    // The lower bound is tested first because the subtraction is unsigned and would wrap for an
    // address below the base. The limit is 4 GiB, the reach of a 32-bit guest address; anything
    // outside is refused with its protection unchanged.
    if (at < base || at - base >= (uint64_t{1} << 32)) {
        return false;
    }
    // Rounds down to the start of the page. The mask is widened to uintptr_t before it is
    // inverted; inverted as 32 bits, it would clear the upper half of a 64-bit host address.
    auto* page = reinterpret_cast<uint8_t*>(at & ~uintptr_t{memory::PAGE_BYTES - 1});
    return host::memory::Protect(page, memory::PAGE_BYTES, host::memory::Access::ReadWrite);
}

void BM_FirstWriteFaultRoundTrip(benchmark::State& state) {
    memory::Reserve();
    guest_base = memory::GuestBase();
    const uint32_t block = memory::AllocateContiguous(64 * memory::PAGE_BYTES, 0, 0xFFFFFFFF, 0);
    host::memory::InstallFaultTrap(unprotectPage);
    uint32_t page = 0;
    for (auto _ : state) {
        const uint32_t address = block + (page++ % 64) * memory::PAGE_BYTES;
        // The handler leaves each page writable, and page 64 wraps round to the first one, so
        // protection has to be set again before every write or the write would not fault.
        memory::SetHostAccess(address, memory::PAGE_BYTES, memory::HostAccess::ReadOnly);
        guest_base[address] = 1;
    }
    host::memory::InstallFaultTrap(nullptr);
    memory::FreeContiguous(block);
}
BENCHMARK(BM_FirstWriteFaultRoundTrip);

// Each line of /proc/self/maps describes one mapping, so the line count is the mapping count; it
// is 0 if the file cannot be opened.
size_t mappingCount() {
    std::ifstream maps("/proc/self/maps");
    size_t lines = 0;
    for (std::string line; std::getline(maps, line);) {
        ++lines;
    }
    return lines;
}

// Rollback protects pages one by one: every other page of the window read-only splits both views
// into one mapping per page. The count is what vm.max_map_count (65530 by default) must allow.
void BM_AlternatingProtectionMappings(benchmark::State& state) {
    memory::Reserve();
    const size_t before = mappingCount();
    for (auto _ : state) {
        // A step of two pages leaves a writable page between read-only ones: 0, 2, 4 are protected
        // and 1, 3, 5 are not. Neighbours with equal protection could share one mapping.
        for (uint32_t page = 0; page < memory::PHYSICAL_BYTES; page += 2 * memory::PAGE_BYTES) {
            memory::SetHostAccess(memory::PHYSICAL_WINDOW + page, memory::PAGE_BYTES,
                                  memory::HostAccess::ReadOnly);
        }
        // Counted before the restore below, which gives the whole window one protection again and
        // lets the split mappings merge.
        state.counters["mappings"] = static_cast<double>(mappingCount());
        state.counters["before"] = static_cast<double>(before);
        memory::SetHostAccess(memory::PHYSICAL_WINDOW, memory::PHYSICAL_BYTES,
                              memory::HostAccess::ReadWrite);
    }
}
BENCHMARK(BM_AlternatingProtectionMappings)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HostTimeNs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel::HostTimeNs());
    }
}
BENCHMARK(BM_HostTimeNs);

} // namespace
