/*
 * Folds the data in 16-byte blocks, then any tail of 1 to 15 bytes, through a 128-bit multiply
 * whose two halves are XORed; the total size enters the last mix.
 */
#include "runtime/gpu/shaders/hash.h"

#include <cstring>

namespace gpu {

namespace {

constexpr uint64_t G = 0x9e3779b97f4a7c15;
constexpr uint64_t K = 0xe7037ed1a0b428db;

inline uint64_t Mum(uint64_t x, uint64_t y) {
    const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
    return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
}

inline uint64_t Word(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8); // little-endian host
    return v;
}

} // namespace

uint64_t HashBytes(const void* data, size_t size, uint64_t seed) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = seed ^ G;
    size_t o = 0;
    for (; o + 16 <= size; o += 16) {
        h ^= Word(p + o + 8);
        h = Mum(h, Word(p + o) ^ K);
    }
    const size_t r = size - o;
    if (r != 0) {
        uint64_t a = 0;
        if (r >= 8) {
            // The last eight bytes may overlap those read at o, which avoids reading past the end:
            // for r = 12 the two words cover tail bytes 4-11 and 0-7.
            h ^= Word(p + size - 8);
            a = Word(p + o);
        } else {
            std::memcpy(&a, p + o, r);
        }
        h ^= r;
        h = Mum(h, a ^ K);
    }
    return Mum(h ^ G, static_cast<uint64_t>(size) ^ K);
}

} // namespace gpu
