#pragma once

// The console's interleaved texel order: x, y and z bits alternate from bit 0 upward, and an
// axis that has run out of bits drops out of the interleave.

#include <cstdint>
#include <vector>

namespace gpu {

struct SwizzleMasks {
    uint64_t x = 0, y = 0, z = 0;
};

SwizzleMasks MakeSwizzleMasks(uint32_t width, uint32_t height, uint32_t depth);
// Places bit k of value at the position of the k-th lowest set bit of mask.
uint64_t Deposit(uint32_t value, uint64_t mask);
// Texel index (not bytes) of (x, y, z).
uint64_t SwizzledIndex(const SwizzleMasks& masks, uint32_t x, uint32_t y, uint32_t z);
// table[v] = Deposit(v, mask) for v below count; the decoder ORs one entry per axis.
void BuildDepositTable(uint32_t count, uint64_t mask, std::vector<uint32_t>& table);

} // namespace gpu
