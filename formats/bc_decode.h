#pragma once

// BC1, BC2 and BC3 (DXT1, DXT3, DXT5) blocks to B8G8R8A8 texels, and the one rule by which the
// console's narrow colour channels widen to 8 bits: bit replication, as the GPU does it.

#include <cstdint>
#include <vector>

namespace formats::texture {

constexpr uint8_t Expand4(uint32_t v) {
    return static_cast<uint8_t>((v & 0xF) * 17);
}
constexpr uint8_t Expand5(uint32_t v) {
    v &= 0x1F;
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
constexpr uint8_t Expand6(uint32_t v) {
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

enum class BcKind : uint32_t { Bc1 = 1, Bc2 = 2, Bc3 = 3 };

constexpr uint32_t BcBlockBytes(BcKind kind) {
    return kind == BcKind::Bc1 ? 8 : 16;
}

// One block to 16 texels (64 bytes, rows of 4 from the top left).
void DecodeBcBlock(const uint8_t* block, BcKind kind, uint8_t* texels);

// blocks: rows of (width + 3) / 4 blocks, one row every row_pitch bytes, readable for
// (height + 3) / 4 rows. Returns width * height texels, rows of width * 4 bytes.
std::vector<uint8_t> DecodeBcBlocks(const uint8_t* blocks, uint64_t row_pitch, uint32_t width,
                                    uint32_t height, BcKind kind);

} // namespace formats::texture
