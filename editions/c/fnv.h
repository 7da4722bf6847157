#pragma once

// The 32-bit FNV-1a folds of edition C's netplay checks: records fold their dwords whole,
// leaving out the values that look like guest addresses or are negative, so that where the game
// placed its objects does not count.

#include <cstdint>
#include <cstring>

#include "runtime/kernel/guest_access.h"

namespace edition_c {

inline constexpr uint32_t FNV_BASIS = 0x811C9DC5;
inline constexpr uint32_t FNV_PRIME = 16777619;

inline bool LooksLikeAddress(uint32_t value) {
    return static_cast<int32_t>(value) < 0 || (value >= 0x10000 && value <= 0x3FFFFFF);
}

// Folds the `dwords` dwords at `address` into `hash`; nothing when any of them is not committed.
inline uint32_t FoldDwords(uint32_t hash, uint32_t address, uint32_t dwords) {
    const uint8_t* bytes = guest::ReadableBytes(address, uint64_t{dwords} * 4);
    if (!bytes) {
        return hash;
    }
    for (uint32_t i = 0; i < dwords; ++i) {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * i, 4);
        if (!LooksLikeAddress(value)) {
            hash = (hash ^ value) * FNV_PRIME;
        }
    }
    return hash;
}

// Folds the four little-endian bytes of `value`.
inline uint32_t FoldWord(uint32_t hash, uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ ((value >> (8 * byte)) & 0xFF)) * FNV_PRIME;
    }
    return hash;
}

} // namespace edition_c
