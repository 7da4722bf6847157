#pragma once

// The peer of a test that reads guest words and decides from them: the same words read on host
// pointers with no checks, per pass in nanoseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/kernel/memory.h"

namespace bench_peer {

inline double BareWordReadsNs(const std::vector<uint32_t>& addresses) {
    constexpr int ROUNDS = 200000;
    const uint8_t* base = memory::GuestBase();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        uint32_t any = 0;
        for (const uint32_t address : addresses) {
            uint32_t value;
            std::memcpy(&value, base + address, 4);
            any |= value;
        }
        benchmark::DoNotOptimize(any);
        benchmark::ClobberMemory();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / ROUNDS;
}

} // namespace bench_peer
