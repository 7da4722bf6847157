// The graphics hooks without a renderer: setters and draws one call at a time, and the push-buffer
// parse rate beside memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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
};

Guest& guest() {
    static Guest g;
    return g;
}

// One hook called as the title calls it, its stack arguments from the benchmark's capture.
void BM_Hook(benchmark::State& state, X86Func hook, std::vector<uint32_t> args, uint32_t ecx,
             uint32_t edx) {
    Guest& g = guest();
    g.context.ecx = ecx;
    g.context.edx = edx;
    for (auto _ : state) {
        const uint32_t before = g.context.esp;
        for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
            g.context.esp -= 4;
            g.Put(g.context.esp, *arg);
        }
        g.context.esp -= 4;
        g.Put(g.context.esp, RETURN);
        hook(g.context, memory::GuestBase());
        g.context.esp = before;
        g.context.ecx = ecx;
        g.context.edx = edx;
    }
}

// Setters: a render state, a texture-stage state, a register pair, a transform (64 bytes from
// guest memory), four vertex constants.
BENCHMARK_CAPTURE(BM_Hook, SetRenderState, d3d::HookSetRenderState, {100, 1}, 0, 0);
BENCHMARK_CAPTURE(BM_Hook, SetTextureStageState, d3d::HookSetTextureStageState, {1, 12, 4}, 0, 0);
BENCHMARK_CAPTURE(BM_Hook, SetRegisterState, d3d::HookSetRegisterState, {}, 0x304, 1);
BENCHMARK_CAPTURE(BM_Hook, SetTransform, d3d::HookSetTransform, {6, guest().scratch}, 0, 0);
BENCHMARK_CAPTURE(BM_Hook, SetVertexConstants4, d3d::HookSetVertexConstants4, {}, 10,
                  guest().scratch);
// Draws without a renderer: the push-buffer scan and the state mirror, then nothing to call.
BENCHMARK_CAPTURE(BM_Hook, DrawVertices, d3d::HookDrawVertices, {5, 0, 3}, 0, 0);
BENCHMARK_CAPTURE(BM_Hook, DrawIndexedVertices, d3d::HookDrawIndexedVertices,
                  {5, 3, guest().scratch}, 0, 0);
BENCHMARK_CAPTURE(BM_Hook, DrawVerticesUser, d3d::HookDrawVerticesUser, {5, 3, guest().scratch, 28},
                  0, 0);
BENCHMARK_CAPTURE(BM_Hook, Clear, d3d::HookClear, {0, 0, 0xF3, 0, 0x3F800000, 0}, 0, 0);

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
        const uint32_t before = g.context.esp;
        g.context.esp -= 12;
        g.Put(g.context.esp, RETURN);
        g.Put(g.context.esp + 4, resource);
        g.Put(g.context.esp + 8, 0);
        d3d::HookRunPushBuffer(g.context, memory::GuestBase());
        g.context.esp = before;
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
