// Edition B's state hash with its check blocks per check record beside a bare fold of the same
// blocks, its index gather of 3,000 indices at stride 32 beside a bare copy of the same vertices,
// and its overlay copy at 640 x 480 onto 16- and 32-bit back buffers beside a bare copy of the
// same pixels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/editions/bare_fold.h"
#include "editions/b/game_state.h"
#include "editions/b/host_hooks.h"
#include "editions/b/netplay_adapter.h"
#include "editions/b/overlay.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/x86_context.h"
#include "runtime/training/game_adapter.h"
#include "tests/fixtures/edition/game_code_fixture.h"

// Times three pieces of edition B against bare loops over the same guest data: hashing a check
// record, gathering vertices by index, and copying an overlay to the back buffer. The first goes
// through GameAdapter; the other two call game functions by address with an emulated context,
// their arguments laid out on a guest stack. Each benchmark prepares its memory, times the bare
// version, then the measured one, and reports both as a ratio.
extern "C" void sub_001D4520(X86Context& context, uint8_t* guest_base);
extern "C" void sub_001DEAE0(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FIGHTERS = 0x00500000;

// Prepares the pages of a fight and two fighter records of 0x1000 bytes each. Running it again
// writes the same contents, so repeated runs hash the same data.
void commitFight() {
    memory::Reserve();
    memory::Commit(0x002EA000, 0x1000, memory::PAGE_READWRITE);
    memory::Commit(0x00271000, 0x1000, memory::PAGE_READWRITE);
    memory::Commit(0x0042A000, 0x3000, memory::PAGE_READWRITE);
    memory::Commit(FIGHTERS, 0x2000, memory::PAGE_READWRITE);
    uint8_t* base = memory::GuestBase();
    for (uint32_t i = 0; i < 0x2000; i += 4) {
        // Multiplying the offset by a large odd constant, modulo 2^32, gives each word a different
        // value; offset 0 gives 0 and offset 4 gives 2027808452.
        const uint32_t value = i * 2654435761u;
        std::memcpy(base + FIGHTERS + i, &value, 4);
    }
    const uint32_t records[2] = {FIGHTERS, FIGHTERS + 0x1000};
    // Fills two consecutive words, starting at the first fighter's pointer, with the addresses of
    // the two records.
    std::memcpy(base + game::FIGHTER_RECORDS[0], records, 8);
}

// Takes the running hash and returns it, so that blocks chain in order and the first one continues
// from the state hash. Whole words only are folded: a block of 10 bytes contributes those at 0 and
// 4, and the last 2 bytes are left out.
uint32_t fold(uint32_t hash, const GuestBlock& block) {
    const uint8_t* bytes = memory::GuestBase() + block.address;
    for (uint32_t i = 0; i + 4 <= block.size; i += 4) {
        uint32_t value;
        std::memcpy(&value, bytes + i, 4);
        hash = (hash ^ value) * 16777619u;
    }
    return hash;
}

void BM_CheckRecord(benchmark::State& state) {
    commitFight();
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    const double bare = bench_peer::BareFoldNs(blocks);
    const auto start = Clock::now();
    for (auto _ : state) {
        uint32_t hash = GameAdapter::StateHash();
        // The list is built anew inside the loop, so gathering the blocks is part of a record's
        // cost; the bare fold gets a finished list.
        std::vector<GuestBlock> blocks;
        GameAdapter::AddCheckBlocks(blocks);
        for (const GuestBlock& block : blocks) {
            // A block at guest address 0 is left out of the hash.
            if (block.address != 0) {
                hash = fold(hash, block);
            }
        }
        benchmark::DoNotOptimize(hash);
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_fold_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_CheckRecord);

void BM_IndexGather(benchmark::State& state) {
    constexpr uint32_t COUNT = 3000;
    constexpr uint32_t STRIDE = 32;
    memory::Reserve();
    fixture::LoadGameCode("TQKO");
    const uint32_t vertices = memory::AllocateSystem(COUNT * STRIDE, 64);
    const uint32_t indices = memory::AllocateSystem(COUNT * 2, 64);
    const uint32_t stack = memory::AllocateSystem(4096, 16);
    uint8_t* base = memory::GuestBase();
    for (uint32_t k = 0; k < COUNT; ++k) {
        // 7 and 3000 have no common factor, so the indices visit each vertex exactly once, but out
        // of order: 0, 7, 14, and at k = 429 it wraps to 3.
        const uint16_t index = static_cast<uint16_t>((k * 7) % COUNT);
        std::memcpy(base + indices + 2 * k, &index, 2);
    }
    // The bare copy: the same gather by plain memcpy over host pointers.
    std::vector<uint8_t> out(COUNT * STRIDE);
    constexpr int BARE_ROUNDS = 2000;
    auto start = Clock::now();
    for (int round = 0; round < BARE_ROUNDS; ++round) {
        for (uint32_t k = 0; k < COUNT; ++k) {
            uint16_t index;
            std::memcpy(&index, base + indices + 2 * k, 2);
            std::memcpy(out.data() + STRIDE * k, base + vertices + STRIDE * index, STRIDE);
        }
        benchmark::ClobberMemory();
    }
    // One round gathers all 3000 vertices, as one call of the game's function is asked to, so both
    // figures are per gather.
    const double bare =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / BARE_ROUNDS;
    X86Context context;
    const uint32_t args[5] = {4, COUNT, indices, vertices, STRIDE};
    start = Clock::now();
    for (auto _ : state) {
        // Leaves 24 bytes below the top of the stack: 4 for the return address slot and 20 for the
        // five arguments, which end exactly at the top. It is set again for each call, because the
        // function may leave esp elsewhere.
        context.esp = stack + 4096 - 24;
        std::memcpy(base + context.esp + 4, args, sizeof args);
        sub_001D4520(context, base);
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_IndexGather);

// A linear 640 x 480 surface in console memory: its header's guest address, data in `data`.
uint32_t surface640(uint32_t format, uint32_t& data) {
    // The pitch is 2560 bytes for both formats, so a 16-bit surface uses only the first 1280 bytes
    // of each row and the data takes 1,228,800 bytes either way.
    constexpr uint32_t WIDTH = 640, HEIGHT = 480, PITCH = WIDTH * 4;
    data = memory::AllocateContiguous(PITCH * HEIGHT, 0, 0xFFFFFFFF, 4096);
    const uint32_t header = memory::AllocateSystem(24, 16);
    // The format goes into bits 8 and up: 0x12 gives 0x11221. The last word packs width, height
    // and pitch, each less one, with the pitch in units of 64 bytes: 639, 479 and 39 give
    // 0x271DF27F. The header carries the physical address of the pixels, while the caller gets the
    // guest address through the reference.
    const uint32_t words[5] = {0x000D0001, memory::PhysicalAddress(data), 0, format << 8 | 0x10021,
                               (WIDTH - 1) | (HEIGHT - 1) << 12 | (PITCH / 64 - 1) << 24};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    return header;
}

// range(0): the back buffer's format, 0x11 (16 bits) or 0x12 (32 bits).
void BM_OverlayCopy(benchmark::State& state) {
    constexpr uint32_t PIXELS = 640 * 480;
    memory::Reserve();
    fixture::LoadGameCode("TQKO");
    memory::Commit(0x001E0000, 0x1000, memory::PAGE_READWRITE);
    uint8_t* base = memory::GuestBase();
    uint32_t source_data = 0, back_data = 0;
    // The source stays 32-bit in both runs; only the back buffer follows the argument.
    const uint32_t source = surface640(0x12, source_data);
    const uint32_t back = surface640(static_cast<uint32_t>(state.range(0)), back_data);
    for (uint32_t i = 0; i < PIXELS; ++i) {
        const uint32_t pixel = i * 2654435761u;
        std::memcpy(base + source_data + 4 * i, &pixel, 4);
    }
    const uint32_t device = memory::AllocateContiguous(0x3000, 0, 0xFFFFFFFF, 4096);
    // Links the back buffer in two steps: the device word points to the device block, and a field
    // in that block points to the surface header.
    std::memcpy(base + edition_b::DEVICE_WORD, &device, 4);
    std::memcpy(base + device + edition_b::DEVICE_BACK_BUFFER, &back, 4);
    const uint32_t stack = memory::AllocateSystem(4096, 16);
    // The bare copy: the same pixels row by row over host pointers, no decode or conversion.
    constexpr int BARE_ROUNDS = 200;
    auto start = Clock::now();
    for (int round = 0; round < BARE_ROUNDS; ++round) {
        // Moves four bytes per pixel whichever format the back buffer has; that fits, since both
        // surfaces have the same size in memory.
        std::memcpy(base + back_data, base + source_data, PIXELS * 4);
        benchmark::ClobberMemory();
    }
    const double bare =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / BARE_ROUNDS;
    X86Context context;
    const uint32_t args[5] = {source, 0, 0, 0, 0};
    start = Clock::now();
    for (auto _ : state) {
        // Same stack layout as in the index gather: return slot first, then the five arguments up
        // to the top.
        context.esp = stack + 4096 - 24;
        std::memcpy(base + context.esp + 4, args, sizeof args);
        sub_001DEAE0(context, base);
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    // Each block goes back through the allocator it came from: headers and stack to the system
    // one, pixel data and device to the contiguous one. The function allocates them afresh on each
    // call, so without this repeated runs would pile up surfaces of over a megabyte.
    memory::FreeSystem(stack);
    memory::FreeContiguous(device);
    memory::FreeContiguous(back_data);
    memory::FreeContiguous(source_data);
    memory::FreeSystem(back);
    memory::FreeSystem(source);
}
BENCHMARK(BM_OverlayCopy)->Arg(0x11)->Arg(0x12)->Unit(benchmark::kMicrosecond);

} // namespace
