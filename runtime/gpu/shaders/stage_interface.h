#pragma once

// The interface every generated shader of a draw shares: VOut between the stages, the constant
// buffers VC (the console's vertex constants, b0) and DC (everything else, b1), and the vertex
// input structures bound by semantic ATTR and the console's input register number.

#include <cstdint>
#include <string>

namespace gpu {

// Byte offsets of DC's members with the default hooks, and its size.
namespace dc_offset {
inline constexpr uint32_t SURF = 0, FOGP = 16, FOGCOLOR = 32, MISC = 48, PC = 64, TFACTOR = 352,
                          TEXSIZE = 368, BUMPMAT = 432, BUMPLUM = 496, WVP = 560, EXT = 624,
                          SPREAD = 640, WV = 704, WVN = 768, TM = 832, MAT = 1088, AMB = 1168,
                          LT = 1184, RTSHIFT = 2080, PTS = 2096, PTSCALE = 2112, SIZE = 2128;
} // namespace dc_offset

// VOut, VC and DC, each preceded by a newline.
std::string EmitVertexOutput();

// VIn (and VRaw with its conversions when any register's kind is non-zero) and the opening of
// the entry function. attribute_mask: bit r set when input register r is fed; conversions: the
// kind of register r at bits 4r to 4r + 3.
std::string EmitVertexInputs(uint32_t attribute_mask, uint64_t conversions);

} // namespace gpu
