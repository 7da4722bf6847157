#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "runtime/shell/call_guest.h"
#include "runtime/shell/game_code.h"

namespace {

void emptyFunction(X86Context& context, uint8_t*) {
    context.esp += 4;
}

constexpr uint32_t MAPPINGS = 100000;

// 100,000 translated functions 16 bytes apart, all the same empty function.
const std::vector<X86FuncMapping>& table() {
    static const std::vector<X86FuncMapping> mappings = [] {
        std::vector<X86FuncMapping> list;
        for (uint32_t i = 0; i < MAPPINGS; ++i) {
            list.push_back({0x00011000 + 16 * i, emptyFunction});
        }
        list.push_back({0, nullptr});
        return list;
    }();
    return mappings;
}

void install() {
    static const X86FuncMapping no_continuations[] = {{0, nullptr}};
    gamecode::Tables tables;
    tables.mappings = table().data();
    tables.mapping_count = MAPPINGS;
    tables.continuations = no_continuations;
    tables.code_base = 0x00011000;
    tables.code_end = 0x00011000 + 16 * MAPPINGS;
    gamecode::Install(tables);
}

// Indirect calls to random translated functions through the function index, with the mean
// number of slots a lookup reads.
void icallDispatch(benchmark::State& state) {
    install();
    std::vector<uint8_t> guest(64 * 1024);
    X86Context context;
    std::mt19937 random(7);
    std::vector<uint32_t> targets(4096);
    for (uint32_t& target : targets) {
        target = 0x00011000 + 16 * (random() % MAPPINGS);
    }
    size_t next = 0;
    for (auto _ : state) {
        context.esp = 0x8000 - 4;
        x86_icall(context, guest.data(), targets[next++ & 4095]);
    }
    state.counters["mean_probes"] = gamecode::IndexMeanProbes();
}
BENCHMARK(icallDispatch);

// A host-to-guest call into an empty translated function, with two arguments.
void callGuestRoundTrip(benchmark::State& state) {
    install();
    std::vector<uint8_t> guest(64 * 1024);
    X86Context context;
    context.esp = 0x8000;
    const uint32_t args[2] = {1, 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(callGuestWithBase(context, guest.data(), 0x00011000, args, 2));
    }
}
BENCHMARK(callGuestRoundTrip);

} // namespace
