// The frame-start hook with 0, 8 and 32 callbacks over the bare call of the game's function, and
// a game clock read beside the kernel's own time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_clock.h"
#include "tests/fixtures/title/title_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands for the game's function: adding 4 to esp drops the return address that push stored, as a
// return would.
void own(X86Context& context, uint8_t*) {
    context.esp += 4;
}
void callback(uint64_t frame) {
    benchmark::DoNotOptimize(frame);
}

// The hook with n frame-start callbacks; the bare call of the game's function beside it.
void BM_FrameStartHook(benchmark::State& state) {
    // Callbacks stay registered between runs, so the count is static and each run adds only the
    // missing ones: 8 for the second argument, then 24 more to reach 32. The arguments must
    // therefore rise, or a smaller one would be measured with too many callbacks.
    static size_t registered = 0;
    while (registered < static_cast<size_t>(state.range(0))) {
        hooks::AddFrameStart(callback);
        ++registered;
    }
    const uint32_t stack = memory::AllocateSystem(4096, 16);
    uint8_t* base = memory::GuestBase();
    X86Context context;
    auto push = [&] {
        // Points esp at the last 4-byte word of the 4096-byte block. It is set afresh each round,
        // so the stack pointer never drifts.
        context.esp = stack + 4092;
        const uint32_t word = title::FRAME_START_RETURN;
        std::memcpy(base + context.esp, &word, 4);
    };
    constexpr int BARE_ROUNDS = 200000;
    auto start = Clock::now();
    // The bare rounds include push as well, so its cost cancels out when the two averages are
    // subtracted.
    for (int i = 0; i < BARE_ROUNDS; ++i) {
        push();
        own(context, base);
        benchmark::ClobberMemory();
    }
    const double bare =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / BARE_ROUNDS;
    start = Clock::now();
    for (auto _ : state) {
        push();
        hooks::FrameStartHook(context, base, title::FRAME_START_RETURN, own);
    }
    // The floor of 1 keeps the division defined when no iteration ran.
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["over_bare_ns"] = ours - bare;
}
BENCHMARK(BM_FrameStartHook)->Arg(0)->Arg(8)->Arg(32);

void BM_GameClockRead(benchmark::State& state) {
    gclock::Start(0, 1'000'000'000);
    uint32_t frame = 0;
    constexpr int PEER_ROUNDS = 200000;
    auto start = Clock::now();
    for (int i = 0; i < PEER_ROUNDS; ++i) {
        // DoNotOptimize keeps the otherwise unused reading from being removed.
        benchmark::DoNotOptimize(kernel::HostTimeNs());
    }
    const double peer =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / PEER_ROUNDS;
    start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gclock::Now());
        if ((state.iterations() & 1023) == 0) {
            gclock::Resync(++frame);
        }
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    // Pairs with Start above and runs after the time is taken, so stopping is not part of the
    // measurement.
    gclock::Stop();
    state.counters["host_time_ns"] = peer;
    // A ratio of 2 would mean that a game clock read costs two host time reads.
    state.counters["ratio_to_host_time"] = ours / peer;
}
BENCHMARK(BM_GameClockRead);

} // namespace
