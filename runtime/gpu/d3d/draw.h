#pragma once

// Host entry points of the draw hooks, for edition code and the push-buffer parsers.

#include <cstdint>

#include "runtime/gpu/device_state.h"

namespace d3d {

// Called before every draw with the vertex data (host pointer or null) and stride: 0 draws,
// 2 draws user picture 0 instead, anything else skips the draw.
using DrawFilter = int (*)(const gpu::DeviceState& state, uint32_t primitive, uint32_t count,
                           const uint8_t* data, uint32_t stride);
void SetDrawFilter(DrawFilter filter);

// Draws user picture `picture` into the rectangle with corners (x0, y0) and (x1, y1) in guest
// pixels; takes the D3D lock.
void DrawUserPicture(uint32_t picture, float x0, float y0, float x1, float y1);

// Draws `count` vertices of `stride` bytes at `data` (host memory) through the staging ring; a
// draw of more than the ring's half is split at primitive boundaries. The caller holds the lock.
void DrawUserVertices(uint32_t primitive, uint32_t count, const uint8_t* data, uint32_t stride);

inline constexpr uint32_t USER_RING_BYTES = 0x400000;
inline constexpr uint32_t USER_DRAW_MAX_BYTES = 0x200000;

} // namespace d3d
