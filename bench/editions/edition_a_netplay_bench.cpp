// Edition A's netplay checks and random numbers: the state hash with the check blocks' hashing
// per check record in a fight and in the chess game, one deterministic draw, the numbers' begin
// and end per frame with 0 and 200 keys drawn, and a width wrapper outside a match beside the
// bare call of the game's function.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "editions/a/netplay_adapter.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/fixture_image.h"
#include "tests/fixtures/edition/game_code_fixture.h"

extern "C" void sub_00181D30(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

// One check record: the state hash and an FNV-1a over every check block.
uint32_t checkRecord() {
    uint32_t hash = GameAdapter::StateHash();
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    for (const GuestBlock& block : blocks) {
        hash = edition_a::FoldDwords(hash, block.address, block.size / 4);
    }
    return hash;
}

void BM_CheckRecord(benchmark::State& state) {
    edition_a::image::CommitAll();
    if (state.range(0) == 0) {
        edition_a::image::WriteFight();
    } else {
        edition_a::image::WriteSpecial(game::MODE_CHESS);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(checkRecord());
    }
    state.SetLabel(state.range(0) == 0 ? "fight" : "chess");
}
BENCHMARK(BM_CheckRecord)->Arg(0)->Arg(1);

void BM_OneDraw(benchmark::State& state) {
    detrandom::Begin(1234, 5);
    uint32_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detrandom::NextThreadKey(key++ & 0xFF));
    }
    detrandom::End();
}
BENCHMARK(BM_OneDraw);

// A frame's begin and end with `keys` distinct keys drawn in between.
void BM_BeginEndPerFrame(benchmark::State& state) {
    const uint32_t keys = static_cast<uint32_t>(state.range(0));
    int32_t frame = 0;
    for (auto _ : state) {
        detrandom::Begin(1234, frame++);
        for (uint32_t key = 0; key < keys; ++key) {
            benchmark::DoNotOptimize(detrandom::NextCallSite(0x00100000 + 16 * key));
        }
        detrandom::End();
    }
}
BENCHMARK(BM_BeginEndPerFrame)->Arg(0)->Arg(200);

void BM_WidthWrapperOutsideAMatch(benchmark::State& state) {
    memory::Reserve();
    fixture::LoadGameCode("TQB");
    edition_a::image::CommitAll();
    const uint32_t stack = memory::AllocateSystem(4096, 16);
    uint8_t* base = memory::GuestBase();
    X86Context context;
    const auto push = [&] {
        context.esp = stack + 4092;
        const uint32_t return_address = 0x00105999;
        std::memcpy(base + context.esp, &return_address, 4);
    };
    const X86Func own = titleRoutine(0x00181D30u);
    constexpr int BARE_ROUNDS = 200000;
    auto start = Clock::now();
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
        sub_00181D30(context, base);
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    memory::FreeSystem(stack);
}
BENCHMARK(BM_WidthWrapperOutsideAMatch);

} // namespace
