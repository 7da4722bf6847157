// Edition B's state hash with its check blocks per check record, and its index gather of 3,000
// indices at stride 32 beside a bare copy of the same vertices.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/x86_context.h"
#include "runtime/training/game_adapter.h"
#include "tests/fixtures/edition/game_code_fixture.h"

extern "C" void sub_001D4520(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FIGHTERS = 0x00500000;

void commitFight() {
    memory::Reserve();
    memory::Commit(0x002EA000, 0x1000, memory::PAGE_READWRITE);
    memory::Commit(0x00271000, 0x1000, memory::PAGE_READWRITE);
    memory::Commit(0x0042A000, 0x3000, memory::PAGE_READWRITE);
    memory::Commit(FIGHTERS, 0x2000, memory::PAGE_READWRITE);
    uint8_t* base = memory::GuestBase();
    for (uint32_t i = 0; i < 0x2000; i += 4) {
        const uint32_t value = i * 2654435761u;
        std::memcpy(base + FIGHTERS + i, &value, 4);
    }
    const uint32_t records[2] = {FIGHTERS, FIGHTERS + 0x1000};
    std::memcpy(base + game::FIGHTER_RECORDS[0], records, 8);
}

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
    for (auto _ : state) {
        uint32_t hash = GameAdapter::StateHash();
        std::vector<GuestBlock> blocks;
        GameAdapter::AddCheckBlocks(blocks);
        for (const GuestBlock& block : blocks) {
            if (block.address != 0) {
                hash = fold(hash, block);
            }
        }
        benchmark::DoNotOptimize(hash);
    }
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
    const double bare =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / BARE_ROUNDS;
    X86Context context;
    const uint32_t args[5] = {4, COUNT, indices, vertices, STRIDE};
    start = Clock::now();
    for (auto _ : state) {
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

} // namespace
