#pragma once

// BC1, BC2 and BC3 blocks to B8G8R8A8 texels, for looking at a decode result; the renderer
// itself hands blocks to the GPU unchanged.

#include <cstdint>
#include <vector>

// blocks: rows of (width + 3) / 4 blocks of block_bytes (8 for BC1, 16 for BC2 and BC3), one
// row every row_pitch bytes; kind 1, 2, 3 for BC1, BC2, BC3. Returns width * height texels.
std::vector<uint8_t> decodeBcBlocks(const uint8_t* blocks, uint32_t row_pitch, uint32_t width,
                                    uint32_t height, uint32_t kind);
