// Edition A's pad filter with the autopilot's step, per pad read: off (the step only takes the
// mutex), at the hold point over four ports, and on the select screen picking; beside it a bare
// copy of the pad state. Then the name resolution over a table of 40 names, beside a bare scan of
// the same names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/editions/bare_names.h"
#include "bench/editions/bare_pad_copy.h"
#include "editions/a/autopilot.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/pads/pads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sets up guest memory by hand and times two autopilot paths against bare peers: the pad filter in
// three phases, and the lookup of a character by name. The set-up runs once per process, and the
// benchmarks then put the shared autopilot data into the phase they measure. Time comes from two
// clocks: a manual one that the set-up moves forward, and the steady clock that takes the
// measurements.
constexpr uint32_t NAME_TABLE = 0x003F89E0;
constexpr uint32_t NAMES = 0x003F9800;

// Guest pages of the select screen and the players, and a filter past its start-up delay.
void prepare() {
    // A static initialiser runs once, however often the benchmarks call prepare, so the pages are
    // committed and the manual clock installed a single time.
    static const bool ready = [] {
        memory::Reserve();
        memory::Commit(0x003F8000, 0x2000, memory::PAGE_READWRITE);
        memory::Commit(0x0046C000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x00471000, 0x1000, memory::PAGE_READWRITE);
        memory::Commit(0x0061C000, 0x7000, memory::PAGE_READWRITE);
        host::clock::InstallManualClock();
        input::PadState first;
        // This first read comes before the jump in time, so the delay has run out by the reads
        // that are timed.
        pads::FilterPad(0, &first);
        host::clock::Advance(2'000'000'000);
        return true;
    }();
    benchmark::DoNotOptimize(ready);
}

void filterReads(benchmark::State& state, uint32_t ports) {
    // The peer is measured before the start time is taken, so its rounds do not count in the
    // filter's time.
    const double bare = bench_peer::BarePadCopyNs();
    const auto start = Clock::now();
    uint32_t port = 0;
    for (auto _ : state) {
        input::PadState pad;
        pads::FilterPad(port, &pad);
        benchmark::DoNotOptimize(pad);
        // Goes round the ports: with 4 it reads 0, 1, 2, 3, 0; with 1 it stays at port 0.
        port = (port + 1) % ports;
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_copy_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void BM_FilterPadAutopilotOff(benchmark::State& state) {
    prepare();
    autopilot::ResetForTests({});
    filterReads(state, 1);
}
BENCHMARK(BM_FilterPadAutopilotOff);

void BM_FilterPadAtTheHoldPointFourPorts(benchmark::State& state) {
    prepare();
    autopilot::ResetForTests({});
    {
        autopilot::Data& data = autopilot::Shared();
        // Held only to the closing brace, because the timed reads take the autopilot's mutex
        // themselves.
        std::lock_guard hold(data.lock);
        autopilot::Enter(data, autopilot::Phase::Hold, false);
    }
    filterReads(state, 4);
}
BENCHMARK(BM_FilterPadAtTheHoldPointFourPorts);

void BM_FilterPadPickingOnTheSelectScreen(benchmark::State& state) {
    prepare();
    autopilot::StartUp start_up;
    autopilot::ResetForTests(start_up);
    {
        autopilot::Data& data = autopilot::Shared();
        std::lock_guard hold(data.lock);
        data.request.mode = 7;
        data.request.characters[0] = 12;
        autopilot::Enter(data, autopilot::Phase::Select, false);
    }
    // Moves time on after the phase is entered; the loop does not advance the clock, so its reads
    // stay at this one moment.
    host::clock::Advance(2'000'000'000);
    filterReads(state, 2);
}
BENCHMARK(BM_FilterPadPickingOnTheSelectScreen);

void BM_NameResolutionOver40Names(benchmark::State& state) {
    prepare();
    uint8_t* base = memory::GuestBase();
    std::vector<uint32_t> names;
    for (uint32_t i = 0; i < 40; ++i) {
        const std::string name = "Fighter Number " + std::to_string(i);
        // Names lie 32 bytes apart; the longest, "Fighter Number 39", takes 18 bytes with its
        // terminator.
        const uint32_t at = NAMES + 32 * i;
        std::memcpy(base + at, name.c_str(), name.size() + 1);
        // The first word of each 16-byte table entry holds the guest address of the name.
        std::memcpy(base + NAME_TABLE + 16 * i, &at, 4);
        names.push_back(at);
    }
    // Folded to FIGHTERNUMBER39, the word equals the last name only, so the bare scan goes through
    // all 40 before it stops.
    const double bare = bench_peer::BareNameScanNs(names, "fighter-number-39", false);
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(autopilot::ResolveCharacter("fighter-number-39"));
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bare_scan_ns"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_NameResolutionOver40Names);

} // namespace
