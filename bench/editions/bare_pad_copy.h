#pragma once

// The peer of a filtered pad read: a bare copy of the pad state, per copy in nanoseconds.

#include <benchmark/benchmark.h>

#include <chrono>

#include "runtime/devices/input/pad_state.h"

namespace bench_peer {

inline double BarePadCopyNs() {
    constexpr int ROUNDS = 200000;
    input::PadState from, to;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        to = from;
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / ROUNDS;
}

} // namespace bench_peer
