#pragma once

// The 32-bit FNV-1a folds of the netplay checks and the titles' state hashes. Both peers compare
// what they give, so a fold never changes: a dword folds whole or as its four little-endian bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/kernel/guest_access.h"

namespace adapter {

inline constexpr uint32_t FNV_BASIS = 0x811C9DC5;
inline constexpr uint32_t FNV_PRIME = 16777619;

// Folds `value` as one unit.
constexpr uint32_t FoldDword(uint32_t hash, uint32_t value) {
    return (hash ^ value) * FNV_PRIME;
}

// Folds the four little-endian bytes of `value`.
constexpr uint32_t FoldWord(uint32_t hash, uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ ((value >> (8 * byte)) & 0xFF)) * FNV_PRIME;
    }
    return hash;
}

// Folds `size` bytes one by one.
inline uint32_t FoldBytes(uint32_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * FNV_PRIME;
    }
    return hash;
}

// A value where the game placed an object, or a negative one: left out of record folds so that
// where the objects lie does not count.
constexpr bool LooksLikeAddress(uint32_t value) {
    return static_cast<int32_t>(value) < 0 || (value >= 0x10000 && value <= 0x3FFFFFF);
}

// Folds the `dwords` dwords at guest `address` whole, leaving out those that look like
// addresses; nothing when any of them is not committed.
inline uint32_t FoldDwords(uint32_t hash, uint32_t address, uint32_t dwords) {
    const uint8_t* bytes = guest::ReadableBytes(address, uint64_t{dwords} * 4);
    if (!bytes) {
        return hash;
    }
    for (uint32_t i = 0; i < dwords; ++i) {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * i, 4);
        if (!LooksLikeAddress(value)) {
            hash = FoldDword(hash, value);
        }
    }
    return hash;
}

} // namespace adapter
