// The graphics hooks without a renderer: a setter, a transform, a draw, and the push-buffer parse
// rate beside memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/push_buffer.h"
#include "runtime/gpu/guest_tables.h"
#include "runtime/kernel/memory.h"

GPU_GUEST_TABLES(A);

namespace {

constexpr uint32_t RETURN = 0x00011FF0;

struct Guest {
    X86Context context;
    uint32_t scratch = 0;

    Guest() {
        memory::Reserve();
        memory::Commit(0x002F7000, 0x4000, memory::PAGE_READWRITE);
        memory::Commit(0x00383000, 0x1000, memory::PAGE_READWRITE);
        const uint32_t stack = memory::AllocateContiguous(0x10000, 0, 0xFFFFFFFF, 4096);
        context.esp = stack + 0x10000 - 64;
        scratch = memory::AllocateContiguous(0x200000, 0, 0xFFFFFFFF, 4096);
    }
    void Put(uint32_t address, uint32_t value) {
        std::memcpy(memory::GuestBase() + address, &value, 4);
    }
    void Call(X86Func hook, std::initializer_list<uint32_t> args) {
        const uint32_t before = context.esp;
        for (auto arg = args.end(); arg != args.begin();) {
            --arg;
            context.esp -= 4;
            Put(context.esp, *arg);
        }
        context.esp -= 4;
        Put(context.esp, RETURN);
        hook(context, memory::GuestBase());
        context.esp = before;
    }
};

Guest& guest() {
    static Guest g;
    return g;
}

void BM_SetRenderStateHook(benchmark::State& state) {
    Guest& g = guest();
    uint32_t value = 0;
    for (auto _ : state) {
        g.Call(d3d::HookSetRenderState, {100, ++value});
    }
}
BENCHMARK(BM_SetRenderStateHook);

void BM_SetTransformHook(benchmark::State& state) {
    Guest& g = guest();
    for (auto _ : state) {
        g.Call(d3d::HookSetTransform, {6, g.scratch});
    }
}
BENCHMARK(BM_SetTransformHook);

// Push buffer and state mirror, then no renderer: the hook's own cost.
void BM_DrawVerticesHook(benchmark::State& state) {
    Guest& g = guest();
    for (auto _ : state) {
        g.Call(d3d::HookDrawVertices, {5, 0, 3});
    }
}
BENCHMARK(BM_DrawVerticesHook);

// 1 MB of pushed constant loads (one pointer and 64 words a header), parsed as a recorded push
// buffer; beside it, memcpy of the same bytes.
void BM_PushBufferParse(benchmark::State& state) {
    Guest& g = guest();
    constexpr uint32_t BYTES = 0x100000;
    const uint32_t words = g.scratch + 4096;
    uint32_t at = words;
    while (at + 4 * 67 <= words + BYTES) {
        g.Put(at, 1u << 18 | 0x1EA4);
        g.Put(at + 4, 0);
        g.Put(at + 8, 64u << 18 | 0x0B80);
        at += 12 + 256;
    }
    const uint32_t resource = g.scratch;
    g.Put(resource + 4, memory::PhysicalAddress(words));
    g.Put(resource + 12, at - words + 4);
    for (auto _ : state) {
        g.Call(d3d::HookRunPushBuffer, {resource, 0});
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (at - words));

    std::vector<uint8_t> to(at - words);
    const auto start = std::chrono::steady_clock::now();
    constexpr int ROUNDS = 50;
    for (int i = 0; i < ROUNDS; ++i) {
        std::memcpy(to.data(), memory::GuestBase() + words, to.size());
        benchmark::DoNotOptimize(to.data());
    }
    const double memcpy_rate =
        double(to.size()) * ROUNDS /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["memcpy_MB/s"] = memcpy_rate / 1e6;
}
BENCHMARK(BM_PushBufferParse)->Unit(benchmark::kMicrosecond);

} // namespace
