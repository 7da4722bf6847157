// Edition A's frame-start hook with 8 callbacks over the bare call of the game's function, the
// drain's answer for a loader at rest beside bare reads of the words it decides from, and the
// middleware lock's uncontended lock and unlock beside a bare recursive mutex.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "bench/editions/bare_word_reads.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/aio/middleware_lock.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "tests/fixtures/edition/game_code_fixture.h"

// Weighs three pieces of the runtime against the least work that could stand in for them: a hooked
// game function against the direct call, the loader drain against reads of its words, and the
// middleware lock against a plain recursive mutex. Each benchmark first times its bare loop, then
// the measured one, and reports the ratio. Guest supplies the emulated context, stack and loaded
// game code for the first two.
extern "C" void sub_00130390(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock when called, so it has to follow straight after the loop it measures. Zero
// rounds are divided by 1.
double nsPer(Clock::time_point start, int64_t rounds) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(std::max<int64_t>(rounds, 1));
}

void callback(uint64_t frame) {
    benchmark::DoNotOptimize(frame);
}

// The order in the constructor matters: memory is reserved before the game code is loaded and
// before the stack is allocated in it.
struct Guest {
    X86Context context;
    uint32_t stack = 0;
    uint8_t* base = nullptr;
    Guest() {
        memory::Reserve();
        fixture::LoadGameCode("TQB");
        stack = memory::AllocateSystem(4096, 16);
        base = memory::GuestBase();
        context.esp = stack + 4096;
    }
    void pushReturn(uint32_t address) {
        // Sets the stack pointer to the top word outright instead of lowering it by 4, so each
        // round starts from the same place whatever the last call left in esp.
        context.esp = stack + 4092;
        std::memcpy(base + context.esp, &address, 4);
    }
};

void BM_EditionAFrameStartHook(benchmark::State& state) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count; without the static, each call would add 8 more callbacks.
    static const bool registered = [] {
        for (int i = 0; i < 8; ++i) {
            hooks::AddFrameStart(callback);
        }
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    Guest guest;
    // Fetches the game's function itself, so the first loop runs without the hook that
    // sub_00130390 adds.
    const X86Func own = titleRoutine(0x00130390u);
    constexpr int BARE_ROUNDS = 200000;
    auto start = Clock::now();
    for (int i = 0; i < BARE_ROUNDS; ++i) {
        guest.pushReturn(0x000E000C);
        own(guest.context, guest.base);
        benchmark::ClobberMemory();
    }
    const double bare = nsPer(start, BARE_ROUNDS);
    start = Clock::now();
    for (auto _ : state) {
        guest.pushReturn(0x000E000C);
        sub_00130390(guest.context, guest.base);
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_ns"] = bare;
    // The difference is the cost of the hook with its callbacks: 50 ns against 20 ns bare gives 30
    // ns here and a ratio of 2.5.
    state.counters["over_bare_ns"] = ours - bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_EditionAFrameStartHook);

void BM_DrainLoaderAtRest(benchmark::State& state) {
    Guest guest;
    // This one page holds the three words that the bare reads touch.
    memory::Commit(0x005F0000, 0x1000, memory::PAGE_READWRITE);
    // No manager: the manager word and the two pending words decide.
    const double bare = bench_peer::BareWordReadsNs({0x005F0E90, 0x005F0E70, 0x005F0F64});
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GameAdapter::DrainLoader(guest.context, 0));
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_reads_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_DrainLoaderAtRest);

void BM_MiddlewareLockPair(benchmark::State& state) {
    std::recursive_mutex bare_mutex;
    constexpr int BARE_ROUNDS = 200000;
    auto start = Clock::now();
    for (int i = 0; i < BARE_ROUNDS; ++i) {
        bare_mutex.lock();
        bare_mutex.unlock();
        benchmark::ClobberMemory();
    }
    const double bare = nsPer(start, BARE_ROUNDS);
    start = Clock::now();
    for (auto _ : state) {
        // Each iteration releases what it took, so the lock does not nest deeper from one round to
        // the next.
        cri::Lock();
        cri::Unlock();
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_MiddlewareLockPair);

} // namespace
