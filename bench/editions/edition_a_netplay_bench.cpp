// Edition A's netplay checks and random numbers: the state hash with the check blocks' hashing
// per check record in a fight and in the chess game, beside a bare fold of the same blocks; one
// deterministic draw, and the numbers' begin and end per frame with 0 and 200 keys drawn, beside
// the same draws counted in a flat array; and a width wrapper outside a match beside the bare call
// of the game's function.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "bench/editions/bare_fold.h"
#include "editions/a/netplay_adapter.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/fixture_image.h"
#include "tests/fixtures/edition/game_code_fixture.h"

extern "C" void sub_00181D30(X86Context& context, uint8_t* guest_base);

namespace {

using Clock = std::chrono::steady_clock;

double nsPer(Clock::time_point start, int64_t rounds) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(std::max<int64_t>(rounds, 1));
}

// The peer of the draws: the same numbers, each key's count in a flat array cleared per frame.
struct FlatDraws {
    std::array<uint32_t, 256> counts{};
    void begin() { counts.fill(0); }
    uint32_t threadKey(uint32_t key) {
        return detrandom::ThreadKeyValue(detrandom::Mix(1234, 5, 0, key, counts[key & 0xFF]++));
    }
    uint32_t callSite(uint32_t index, uint32_t site) {
        return detrandom::CallSiteValue(
            detrandom::Mix(1234, 5, detrandom::CALL_SITE_CONSTANT, site, counts[index]++));
    }
};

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
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    const double bare = bench_peer::BareFoldNs(blocks);
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(checkRecord());
    }
    const double ours = nsPer(start, state.iterations());
    state.SetLabel(state.range(0) == 0 ? "fight" : "chess");
    state.counters["bare_fold_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_CheckRecord)->Arg(0)->Arg(1);

void BM_OneDraw(benchmark::State& state) {
    constexpr int BARE_ROUNDS = 1 << 20;
    FlatDraws flat;
    auto start = Clock::now();
    for (uint32_t key = 0; key < BARE_ROUNDS; ++key) {
        benchmark::DoNotOptimize(flat.threadKey(key));
    }
    const double bare = nsPer(start, BARE_ROUNDS);
    detrandom::Begin(1234, 5);
    uint32_t key = 0;
    start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(detrandom::NextThreadKey(key++ & 0xFF));
    }
    const double ours = nsPer(start, state.iterations());
    detrandom::End();
    state.counters["flat_draw_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_OneDraw);

// A frame's begin and end with `keys` distinct keys drawn in between.
void BM_BeginEndPerFrame(benchmark::State& state) {
    const uint32_t keys = static_cast<uint32_t>(state.range(0));
    constexpr int BARE_FRAMES = 20000;
    FlatDraws flat;
    auto start = Clock::now();
    for (int frame = 0; frame < BARE_FRAMES; ++frame) {
        flat.begin();
        for (uint32_t key = 0; key < keys; ++key) {
            benchmark::DoNotOptimize(flat.callSite(key, 0x00100000 + 16 * key));
        }
    }
    const double bare = nsPer(start, BARE_FRAMES);
    int32_t frame = 0;
    start = Clock::now();
    for (auto _ : state) {
        detrandom::Begin(1234, frame++);
        for (uint32_t key = 0; key < keys; ++key) {
            benchmark::DoNotOptimize(detrandom::NextCallSite(0x00100000 + 16 * key));
        }
        detrandom::End();
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["flat_frame_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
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
    const double bare = nsPer(start, BARE_ROUNDS);
    start = Clock::now();
    for (auto _ : state) {
        push();
        sub_00181D30(context, base);
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    memory::FreeSystem(stack);
}
BENCHMARK(BM_WidthWrapperOutsideAMatch);

} // namespace
