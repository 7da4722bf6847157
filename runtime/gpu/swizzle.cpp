/*
 * Computes texel positions in interleaved order: the masks give each axis its own disjoint bits,
 * Deposit scatters a coordinate into them, and ORing the scattered axes gives the index.
 */
#include "runtime/gpu/swizzle.h"

namespace gpu {

namespace {

// Rounds up: 5 gives 3 bits, while 0 and 1 give none.
uint32_t BitsFor(uint32_t size) {
    uint32_t n = 0;
    while (n < 32 && (uint64_t{1} << n) < size) {
        ++n;
    }
    return n;
}

} // namespace

// An 8 x 2 x 1 texture gets x = 0b1101 and y = 0b0010, as y runs out after one bit.
SwizzleMasks MakeSwizzleMasks(uint32_t width, uint32_t height, uint32_t depth) {
    const uint32_t nx = BitsFor(width), ny = BitsFor(height), nz = BitsFor(depth);
    SwizzleMasks masks;
    uint64_t bit = 1;
    for (uint32_t i = 0; i < nx || i < ny || i < nz; ++i) {
        if (i < nx) {
            masks.x |= bit;
            bit <<= 1;
        }
        if (i < ny) {
            masks.y |= bit;
            bit <<= 1;
        }
        if (i < nz) {
            masks.z |= bit;
            bit <<= 1;
        }
    }
    return masks;
}

uint64_t Deposit(uint32_t value, uint64_t mask) {
    uint64_t result = 0;
    for (uint64_t m = mask; m != 0 && value != 0; m &= m - 1, value >>= 1) {
        if (value & 1) {
            result |= m & (~m + 1);
        }
    }
    return result;
}

uint64_t SwizzledIndex(const SwizzleMasks& masks, uint32_t x, uint32_t y, uint32_t z) {
    return Deposit(x, masks.x) | Deposit(y, masks.y) | Deposit(z, masks.z);
}

void BuildDepositTable(uint32_t count, uint64_t mask, std::vector<uint32_t>& table) {
    table.resize(count);
    // Counting inside the mask: the carry runs through the bits outside it.
    uint64_t value = 0;
    for (uint32_t v = 0; v < count; ++v) {
        table[v] = static_cast<uint32_t>(value);
        // With mask 0b101, value 1 becomes 0b100: the filled bit 1 passes the carry on.
        value = ((value | ~mask) + 1) & mask;
    }
}

} // namespace gpu
