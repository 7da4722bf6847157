#pragma once

// Converts one mip level of one face of a guest texture into a layout the host uploads as it
// is: B8G8R8A8 texels, one float per depth texel, or the BC blocks unchanged.

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/gpu/texture_format.h"

namespace gpu {

// data: the guest bytes from desc.data on (the whole texture, or as much as is readable).
// palette: 256 colours in B8G8R8A8 byte order, or null. row_pitch receives the bytes of one
// output row (of one row of blocks for compressed formats). False, with output emptied, when
// the level would be read from outside data.
bool DecodeTexels(const TextureDesc& desc, uint32_t level, uint32_t face,
                  std::span<const uint8_t> data, const uint32_t* palette,
                  std::vector<uint8_t>& output, uint32_t& row_pitch);

// Byte range [begin, end) of data that DecodeTexels reads for one level of one face.
struct SourceRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};
SourceRange LevelSourceRange(const TextureDesc& desc, uint32_t level, uint32_t face);

} // namespace gpu
