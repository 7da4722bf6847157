// Edition B's fighter hook per fighter update (Dorn in a string hit whose spheres grow, against
// an opponent in a combo), with and without the frame-data overlay measuring, beside the bare call
// of the game's function.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "editions/b/game_state.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/framedata/module.h"
#include "tests/fixtures/edition/game_code_fixture.h"

// The measured loop calls this entry directly, while the bare loop calls the routine that
// titleRoutine returns for the same address, 0x000547B0.
extern "C" void sub_000547B0(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FIGHTERS = 0x00500000; // two records, 4 KiB apart

// Average nanoseconds per round since start. A count below 1 is taken as 1, so a run without
// iterations does not divide by zero.
double nsPer(Clock::time_point start, int64_t rounds) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(std::max<int64_t>(rounds, 1));
}

// Callers name T because a plain literal would pick its own type: put<uint32_t> fixes the write at
// four bytes. The target page must be committed first.
template <class T>
void put(uint32_t address, T value) {
    std::memcpy(memory::GuestBase() + address, &value, sizeof value);
}

struct Fight {
    X86Context context;
    uint32_t stack = 0;
    Fight() {
        memory::Reserve();
        fixture::LoadGameCode("TQKO");
        memory::Commit(0x002EA000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x0031F000, 0x3000, memory::PAGE_READWRITE);
        memory::Commit(0x0042A000, 0x3000, memory::PAGE_READWRITE);
        memory::Commit(FIGHTERS, 0x2000, memory::PAGE_READWRITE);
        // push() builds the call's frame at the top end of these 4096 bytes, leaving the rest
        // below it for the callee.
        stack = memory::AllocateSystem(4096, 16);
        const uint32_t dorn = FIGHTERS;
        const uint32_t opponent = FIGHTERS + 0x1000;
        put<uint32_t>(game::FIGHTER_RECORDS[0], dorn);
        put<uint32_t>(game::FIGHTER_RECORDS[1], opponent);
        put<uint32_t>(0x00320A18, dorn);
        put<uint32_t>(0x00320A0C, opponent);
        put<uint32_t>(dorn + 0x144, 1);
        // The record holds a guest address that points back into its own page, at offset 0xF00.
        // The copy below takes 7 bytes: six characters and the closing zero.
        put<uint32_t>(dorn + 0x9F0, dorn + 0xF00);
        std::memcpy(memory::GuestBase() + dorn + 0xF00, "judo_4", 7);
        put<uint32_t>(dorn + 0x9F8, 0x860);
        put<uint32_t>(opponent + 0x194, 0x0601);
        put<uint32_t>(opponent + 0x1A0, 2);
    }
    // The call's frame: a return address and the two arguments, the scale second.
    void push() {
        // Three 4-byte words fill the last 12 bytes exactly: the return address at esp, 0 at esp +
        // 4 and 1.0f (0x3F800000) at esp + 8. Both loops push before every call, so nothing a call
        // leaves in esp or the arguments reaches the next.
        context.esp = stack + 4096 - 12;
        const uint32_t words[3] = {0x00054000, 0, 0x3F800000};
        std::memcpy(memory::GuestBase() + context.esp, words, sizeof words);
    }
};

void runFighterHook(benchmark::State& state, bool measuring) {
    Fight fight;
    // Looked up once, outside the loop, so the lookup is not part of the bare time.
    const X86Func own = titleRoutine(0x000547B0u);
    constexpr int BARE_ROUNDS = 200000;
    auto start = Clock::now();
    for (int i = 0; i < BARE_ROUNDS; ++i) {
        fight.push();
        own(fight.context, memory::GuestBase());
        benchmark::ClobberMemory();
    }
    const double bare = nsPer(start, BARE_ROUNDS);
    // Set after the bare loop and cleared after the measured one, so the next benchmark in this
    // process starts with the overlay off.
    framedata::flags().overlayActive = measuring;
    start = Clock::now();
    for (auto _ : state) {
        fight.push();
        sub_000547B0(fight.context, memory::GuestBase());
    }
    const double ours = nsPer(start, state.iterations());
    framedata::flags().overlayActive = false;
    state.counters["bare_ns"] = bare;
    // With 100 ns bare and 150 ns through the hook the ratio is 1.5.
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void BM_EditionBFighterHook(benchmark::State& state) {
    runFighterHook(state, false);
}
BENCHMARK(BM_EditionBFighterHook);

void BM_EditionBFighterHookMeasuring(benchmark::State& state) {
    runFighterHook(state, true);
}
BENCHMARK(BM_EditionBFighterHookMeasuring);

} // namespace
