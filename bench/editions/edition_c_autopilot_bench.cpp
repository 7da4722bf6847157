// Edition C's autopilot: the cursor's grid path (worked out every 0.25 s on the select screen)
// over an 8 x 8 grid whose neighbours wrap, with a column of slots that cannot be picked, from
// every slot to the farthest one, beside a bare breadth-first search of the same neighbour
// words; and the pad filter with the autopilot's step per pad read in the kart race select,
// beside a bare copy of the pad state.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "bench/editions/bare_pad_copy.h"
#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/pads/pads.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ac = autopilot::c;

template <typename T>
void put(uint32_t address, T value) {
    std::memcpy(memory::GuestBase() + address, &value, sizeof value);
}

// The game's pages the autopilot reads, an 8 x 8 grid with column 5 closed, and a filter past
// its delay.
void prepare() {
    static const bool ready = [] {
        memory::Reserve();
        for (const uint32_t page : {0x00548000u, 0x005B7000u, 0x005B8000u, 0x005BD000u, 0x00709000u,
                                    0x00736000u, 0x00829000u, 0x0082E000u}) {
            memory::Commit(page, 0x1000, memory::PAGE_READWRITE);
        }
        memory::Commit(0x00560000, 0x3000, memory::PAGE_READWRITE);
        memory::Commit(0x00830000, 0x2000, memory::PAGE_READWRITE);
        uint64_t open = ~uint64_t{0};
        for (uint32_t slot = 0; slot < 64; ++slot) {
            const uint32_t row = slot / 8, column = slot % 8;
            const uint32_t next[4] = {row * 8 + (column + 7) % 8, row * 8 + (column + 1) % 8,
                                      (row + 7) % 8 * 8 + column, (row + 1) % 8 * 8 + column};
            put<uint32_t>(ac::GRID_SLOTS_WORD + slot * ac::GRID_SLOT_BYTES, slot);
            for (uint32_t direction = 0; direction < 4; ++direction) {
                put<uint32_t>(ac::GRID_NEIGHBOURS + slot * 16 + direction * 4, next[direction]);
            }
            if (column == 5) {
                open &= ~(uint64_t{1} << slot);
            }
        }
        put<uint64_t>(ac::AVAILABILITY_MASKS[0], open);
        host::clock::InstallManualClock();
        input::PadState first;
        pads::FilterPad(0, &first);
        host::clock::Advance(2'000'000'000);
        return true;
    }();
    benchmark::DoNotOptimize(ready);
}

// The peer: the first step of a shortest path from `from` to `to`, by a breadth-first search
// over the guest's neighbour words read on host pointers, every slot open.
int32_t bareGridPath(int32_t from, int32_t to) {
    const uint8_t* base = memory::GuestBase();
    std::array<int8_t, 64> first;
    first.fill(-2);
    std::array<uint8_t, 64> queue{};
    uint32_t head = 0, tail = 0;
    first[static_cast<size_t>(from)] = -1;
    queue[tail++] = static_cast<uint8_t>(from);
    while (head < tail) {
        const uint32_t slot = queue[head++];
        for (uint32_t direction = 0; direction < 4; ++direction) {
            uint32_t reached;
            std::memcpy(&reached, base + ac::GRID_NEIGHBOURS + slot * 16 + direction * 4, 4);
            reached &= 0x3F;
            if (first[reached] != -2) {
                continue;
            }
            first[reached] =
                slot == static_cast<uint32_t>(from) ? static_cast<int8_t>(direction) : first[slot];
            if (reached == static_cast<uint32_t>(to)) {
                return first[reached];
            }
            queue[tail++] = static_cast<uint8_t>(reached);
        }
    }
    return -1;
}

void BM_GridPathAcrossTheGrid(benchmark::State& state) {
    prepare();
    constexpr int BARE_ROUNDS = 20000;
    auto start = Clock::now();
    for (int32_t i = 0; i < BARE_ROUNDS; ++i) {
        benchmark::DoNotOptimize(bareGridPath(i % 64, (i % 64 + 36) % 64));
    }
    const double bare =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / BARE_ROUNDS;
    int32_t from = 0;
    start = Clock::now();
    for (auto _ : state) {
        // The slot half a grid away in both directions: the search sees most of the grid.
        const int32_t to = (from + 36) % 64;
        benchmark::DoNotOptimize(autopilot::GridPath(from, to));
        from = (from + 1) % 64;
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_search_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_GridPathAcrossTheGrid);

void BM_FilterPadInTheKartSelect(benchmark::State& state) {
    prepare();
    put<uint32_t>(game::ACTIVE_STATE_WORD, game::KART_SELECT_STATE);
    put<uint32_t>(game::MODE_WORD, game::MODE_KART_RACE);
    put<uint32_t>(game::PLAYER_RECORDS[0] + game::PLAYER_SELECT_STATE, 1);
    put<uint32_t>(game::PLAYER_RECORDS[1] + game::PLAYER_SELECT_STATE, 1);
    put<uint32_t>(game::TRACK_WORD, 43);
    autopilot::ResetForTests({});
    {
        autopilot::Data& data = autopilot::Shared();
        std::lock_guard hold(data.lock);
        data.request.mode = autopilot::MODE_KART_RACE;
        data.request.words[0].assign(1, '3');
        data.request.words[1].assign(1, '7');
        autopilot::EnterPhase(autopilot::PHASE_KART_SELECT);
    }
    host::clock::Advance(2'000'000'000);
    const double bare = bench_peer::BarePadCopyNs();
    const auto start = Clock::now();
    uint32_t port = 0;
    for (auto _ : state) {
        input::PadState pad;
        pads::FilterPad(port, &pad);
        benchmark::DoNotOptimize(pad);
        port ^= 1;
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_copy_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_FilterPadInTheKartSelect);

} // namespace
