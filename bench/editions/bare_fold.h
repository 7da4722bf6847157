#pragma once

// The peer of a state hash or a check record: the same FNV-1a fold of 32-bit words over the same
// guest bytes on host pointers, with no checks, per pass in nanoseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/training/game_adapter.h"

namespace bench_peer {

inline double BareFoldNs(const std::vector<GuestBlock>& blocks) {
    constexpr int ROUNDS = 2000;
    const uint8_t* base = memory::GuestBase();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        uint32_t hash = 0x811C9DC5;
        for (const GuestBlock& block : blocks) {
            for (uint32_t at = 0; at + 4 <= block.size; at += 4) {
                uint32_t value;
                std::memcpy(&value, base + block.address + at, 4);
                hash = (hash ^ value) * 16777619u;
            }
        }
        benchmark::DoNotOptimize(hash);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / ROUNDS;
}

} // namespace bench_peer
