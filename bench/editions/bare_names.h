#pragma once

// The peer of a character lookup by name: the same guest names compared with the asked word on
// host pointers, letters and digits only with the case folded, in buffers on the stack; per
// lookup in nanoseconds. An exact lookup stops at the match, a partial one sees every name.

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <string_view>
#include <vector>

#include "runtime/kernel/memory.h"

namespace bench_peer {

// Folds at most 63 characters of `text` into `key`.
inline std::string_view FoldName(const char* text, size_t size, char (&key)[64]) {
    size_t n = 0;
    for (size_t i = 0; i < size && text[i] != 0 && n + 1 < sizeof key; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c)) {
            key[n++] = static_cast<char>(std::toupper(c));
        }
    }
    return {key, n};
}

inline double BareNameScanNs(const std::vector<uint32_t>& names, std::string_view word,
                             bool partial) {
    constexpr int ROUNDS = 20000;
    const char* base = reinterpret_cast<const char*>(memory::GuestBase());
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        char asked[64], own[64];
        const std::string_view key = FoldName(word.data(), word.size(), asked);
        int found = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string_view name = FoldName(base + names[i], 64, own);
            if (name == key) {
                found = static_cast<int>(i);
                break;
            }
            if (partial && (name.find(key) != name.npos || key.find(name) != key.npos)) {
                found = static_cast<int>(i);
            }
        }
        benchmark::DoNotOptimize(found);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / ROUNDS;
}

} // namespace bench_peer
