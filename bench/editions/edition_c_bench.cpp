// Edition C's netplay work per frame: one deterministic draw inside a wrapped function and a
// frame's begin and end with 200 keys drawn, each beside the same draws counted in a map that is
// emptied at every begin and end (the other editions' scheme), the state hash in a kart race with
// its race record and eight karts beside a bare fold of the same records, and the loader drain at
// rest beside bare reads of the words it decides from.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bench/editions/bare_fold.h"
#include "bench/editions/bare_word_reads.h"
#include "editions/c/detrandom.h"
#include "editions/c/game_state.h"
#include "editions/c/loader.h"
#include "editions/c/race.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/game_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

uint64_t finalise(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The map-counted draws: a counter per key in a hash map, emptied at every begin and end.
struct MapDraws {
    uint32_t seed = 0, salt = 0;
    std::unordered_map<uint32_t, uint32_t> counts;
    void begin(uint32_t s, uint32_t t) {
        seed = s;
        salt = t;
        counts.clear();
    }
    void end() { counts.clear(); }
    uint32_t next(uint32_t key) {
        const uint32_t count = counts[key]++;
        const uint64_t a = finalise(((uint64_t{seed} << 32) ^ (uint64_t{salt} * 2)) + GOLDEN);
        return static_cast<uint32_t>(finalise((a ^ (uint64_t{key} << 20) ^ count) + GOLDEN));
    }
};

double nsPer(Clock::time_point start, uint64_t rounds) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(rounds);
}

struct GuestStack {
    X86Context context;
    GuestStack() {
        memory::Reserve();
        const uint32_t stack = memory::AllocateSystem(0x10000, 16);
        context.esp = stack + 0x10000 - 16;
        std::memset(memory::GuestBase() + context.esp, 0, 16);
    }
};

// What the wrapped function does while the benchmark measures: set before the wrapper runs.
benchmark::State* g_state = nullptr;

// Inside the wrapper: one draw per iteration.
void drawEachIteration(X86Context& context, uint8_t*) {
    uint32_t value = 0;
    for (auto _ : *g_state) {
        detrandom::Next(value);
        benchmark::DoNotOptimize(value);
    }
    context.esp += 4;
}

void BM_OneDraw(benchmark::State& state) {
    GuestStack guest;
    constexpr int MAP_ROUNDS = 1 << 20;
    MapDraws map;
    map.begin(1234, 5);
    auto start = Clock::now();
    for (int i = 0; i < MAP_ROUNDS; ++i) {
        benchmark::DoNotOptimize(map.next(0x00259210));
    }
    const double map_ns = nsPer(start, MAP_ROUNDS);
    detrandom::Begin(1234, 5);
    g_state = &state;
    guest.context.esp -= 4;
    start = Clock::now();
    detrandom::KeyWrapper(guest.context, memory::GuestBase(), drawEachIteration);
    const double ours_ns = nsPer(start, state.iterations());
    detrandom::End();
    state.counters["map_draw_ns"] = map_ns;
    state.counters["over_map_draw"] = ours_ns / map_ns;
}
BENCHMARK(BM_OneDraw);

// A frame's draws: begin, one draw under each of 200 keys, end.
void BM_BeginEndPerFrame(benchmark::State& state) {
    const uint32_t keys = static_cast<uint32_t>(state.range(0));
    constexpr int MAP_FRAMES = 20000;
    MapDraws map;
    auto start = Clock::now();
    for (int frame = 0; frame < MAP_FRAMES; ++frame) {
        map.begin(1234, static_cast<uint32_t>(frame));
        for (uint32_t key = 0; key < keys; ++key) {
            benchmark::DoNotOptimize(map.next(0x00100000 + 16 * key));
        }
        map.end();
    }
    const double map_ns = nsPer(start, MAP_FRAMES);
    int32_t frame = 0;
    start = Clock::now();
    for (auto _ : state) {
        detrandom::Begin(1234, frame);
        for (uint32_t key = 0; key < keys; ++key) {
            const uint32_t site = 0x00100000 + 16 * key;
            benchmark::DoNotOptimize(detrandom::Value(1234, static_cast<uint32_t>(frame), site,
                                                      detrandom::TakeCount(site)));
        }
        detrandom::End();
        ++frame;
    }
    const double ours_ns = nsPer(start, state.iterations());
    state.counters["map_frame_ns"] = map_ns;
    state.counters["over_map_frame"] = ours_ns / map_ns;
}
BENCHMARK(BM_BeginEndPerFrame)->Arg(200);

constexpr uint32_t RACE = 0x00600000;
constexpr uint32_t KARTS = 0x00602000;
constexpr uint32_t FIGHTERS = 0x00606000;

void commit(uint32_t address, uint32_t size) {
    memory::Commit(address, size, memory::PAGE_READWRITE);
    std::memset(memory::GuestBase() + address, 0, size);
}

void put(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

void BM_StateHashInARace(benchmark::State& state) {
    using namespace edition_c;
    memory::Reserve();
    for (uint32_t page : {0x005B8000u, 0x00829000u, 0x00831000u}) {
        commit(page, 0x1000);
    }
    commit(RACE, 0x2000);
    commit(KARTS, 0x3000);
    commit(FIGHTERS, 0x2000);
    put(game::MODE_WORD, game::MODE_KART_RACE);
    put(game::RACE_RECORD_WORD, RACE);
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        const uint32_t kart = KARTS + KART_RECORD_BYTES * slot;
        put(kart + KART_SERIAL, 0x100 + slot);
        put(RACE + RACE_KART_ENTRIES + 8 * slot, kart);
        put(RACE + RACE_KART_ENTRIES + 8 * slot + 4, 0x100 + slot);
    }
    std::vector<GuestBlock> blocks{{RACE, RACE_RECORD_BYTES}};
    for (uint32_t player = 0; player < 2; ++player) {
        put(game::PLAYER_RECORDS[player] + game::PLAYER_FIGHTER, FIGHTERS + 0x1000 * player);
        blocks.push_back({FIGHTERS + 0x1000 * player, game::FIGHTER_RECORD_BYTES});
    }
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        blocks.push_back({KARTS + KART_RECORD_BYTES * slot, KART_RECORD_BYTES});
    }
    const double bare = bench_peer::BareFoldNs(blocks);
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GameAdapter::StateHash());
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_fold_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_StateHashInARace);

void BM_DrainLoaderAtRest(benchmark::State& state) {
    GuestStack guest;
    commit(0x00709000, 0x1000);
    constexpr uint32_t MANAGER = 0x00600000;
    commit(MANAGER, 0x1000);
    put(aio::MANAGER_WORD, MANAGER);
    put(MANAGER + 4, MANAGER + 0x100);
    put(MANAGER + 8, MANAGER + 0x108);
    put(MANAGER + 0x100, MANAGER + 0x200);
    put(MANAGER + 0x104, MANAGER + 0x300);
    put(MANAGER + 0x200, MANAGER + 0x400);
    put(MANAGER + 0x300, MANAGER + 0x500);
    put(MANAGER + 0x400 + 20, aio::KIND_1);
    put(MANAGER + 0x500 + 20, aio::KIND_2);
    // The manager, its two scheduler words, each scheduler's kind and the words its kind's test
    // reads (jobs, work; queue, three objects), the deferred work and the undelivered count.
    const uint32_t first = MANAGER + 0x200, second = MANAGER + 0x300;
    const double bare = bench_peer::BareWordReadsNs(
        {aio::MANAGER_WORD, MANAGER + 4, MANAGER + 8, MANAGER + 0x100, MANAGER + 0x104, first,
         MANAGER + 0x400 + 20, first + 104, first + 108, first + 96, second, MANAGER + 0x500 + 20,
         second + 48, second + 36, second + 40, second + 44, aio::DEFERRED_WORK,
         MANAGER + aio::UNDELIVERED});
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GameAdapter::DrainLoader(guest.context, 0));
    }
    const double ours = nsPer(start, state.iterations());
    state.counters["bare_reads_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_DrainLoaderAtRest);

} // namespace
