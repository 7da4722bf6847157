// Edition B's pad filter with the autopilot's step per pad read on the select screen, driving
// both cursors over the 3-column grid, beside a bare copy of the pad state; then the character
// lookup over B's 24 names, for an exact name and for a partial one that has to see them all,
// beside a bare scan of the same names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/editions/bare_names.h"
#include "bench/editions/bare_pad_copy.h"
#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/pads/pads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a select screen in guest memory and times edition B's autopilot on it: pad reads while it
// drives two cursors, and lookups of a character by name. The set-up writes names, records and
// grid once per process; the pad benchmark then writes the screen's state words and enters the
// select phase under the autopilot's lock. Both lookup benchmarks share one body and differ in the
// word they ask for. Results are given beside a bare peer.
constexpr uint32_t CHARACTER_RECORDS = 0x00243BDC;
constexpr uint32_t NAMES = 0x00246000;
constexpr uint32_t GRID = 0x00273E38;

// Writes one guest word in the host's byte order; the page has to be committed beforehand. memcpy
// makes the write independent of alignment.
void put(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

// The select screen's pages with a 21-slot grid and 24 names, and a filter past its delay.
void prepare() {
    static const bool ready = [] {
        memory::Reserve();
        memory::Commit(0x00243000, 0x4000, memory::PAGE_READWRITE);
        memory::Commit(0x00266000, 0x3000, memory::PAGE_READWRITE);
        memory::Commit(0x00271000, 0x4000, memory::PAGE_READWRITE);
        memory::Commit(0x002CE000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x002D4000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x002EA000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x0042A000, 0x3000, memory::PAGE_READWRITE);
        for (uint32_t i = 0; i < 24; ++i) {
            const std::string name = "Fighter Number " + std::to_string(i);
            // The 24 names take 64 bytes each, 0x600 in all, and so end at 0x00246600, inside the
            // first committed range. The records, 272 bytes apart, end below where the names
            // begin.
            const uint32_t at = NAMES + 64 * i;
            std::memcpy(memory::GuestBase() + at, name.c_str(), name.size() + 1);
            put(CHARACTER_RECORDS + 272 * i, at);
        }
        for (uint32_t slot = 0; slot < 21; ++slot) {
            // Lays the characters out in reverse, so a slot's number differs from its character
            // except in slot 10: character 3 is in slot 17 and character 12 in slot 8.
            put(GRID + 44 * slot, 20 - slot);
        }
        // The entry after the 21 slots gets 24, one more than the highest character index, 23.
        put(GRID + 44 * 21, 24);
        host::clock::InstallManualClock();
        input::PadState first;
        pads::FilterPad(0, &first);
        host::clock::Advance(2'000'000'000);
        return true;
    }();
    benchmark::DoNotOptimize(ready);
}

void BM_FilterPadDrivingTheSelectScreen(benchmark::State& state) {
    prepare();
    // These words are written on each call and not in prepare, so that each run starts from the
    // same screen.
    put(game::ACTIVE_STATE_WORD, game::SELECT_STATE);
    put(game::MODE_WORD, 1);
    put(game::PLAYER_STATES[0], 2);
    put(game::PLAYER_STATES[1], 2);
    put(0x00266B28, 1);
    autopilot::ResetForTests({});
    {
        autopilot::Data& data = autopilot::Shared();
        // The request and the phase change go in under one lock, which is released at the brace
        // because the timed reads need it.
        std::lock_guard hold(data.lock);
        data.pending = true;
        data.request.mode = 1;
        data.request.characters[0] = 3;
        data.request.characters[1] = 12;
        autopilot::Enter(data, autopilot::Phase::Select, false);
    }
    host::clock::Advance(2'000'000'000);
    const double bare = bench_peer::BarePadCopyNs();
    const auto start = Clock::now();
    uint32_t port = 0;
    for (auto _ : state) {
        input::PadState pad;
        pads::FilterPad(port, &pad);
        benchmark::DoNotOptimize(pad);
        // Alternates between ports 0 and 1, so both cursors get the same share of the reads.
        port ^= 1;
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_copy_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_FilterPadDrivingTheSelectScreen);

// The partial flag steers the bare scan only; FindCharacter gets nothing but the word. The names
// are listed in the order of their records, so both sides search the same set.
void findCharacter(benchmark::State& state, std::string_view word, bool partial) {
    prepare();
    std::vector<uint32_t> names;
    for (uint32_t i = 0; i < 24; ++i) {
        names.push_back(NAMES + 64 * i);
    }
    const double bare = bench_peer::BareNameScanNs(names, word, partial);
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(autopilot::FindCharacter(word));
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_scan_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void BM_FindCharacterExact(benchmark::State& state) {
    // Matches the last of the 24 names, so the bare scan stops only at its end.
    findCharacter(state, "fighter-number-23", false);
}
BENCHMARK(BM_FindCharacterExact);

void BM_FindCharacterPartial(benchmark::State& state) {
    // Folds to NUMBER2, which is contained in names 2, 20, 21, 22 and 23; with no exact match the
    // bare scan runs on and keeps the last, 23.
    findCharacter(state, "number 2", true);
}
BENCHMARK(BM_FindCharacterPartial);

} // namespace
