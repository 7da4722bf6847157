#pragma once

// Console rectangles in a host target's pixels (render scale applied), clamped to the target.

#include <cstdint>
#include <vector>

#include "host/d3d12/types.h"

namespace gpu {

// (x1, y1, x2, y2) in host pixels: x multiplied by host width / guest width, y by host height /
// guest height (the two differ when a size rounds at a non-integer render scale); the near edges
// rounded down and the far edges up, so that a rectangle reaching the guest's last row or column
// reaches the host's; each edge clamped to 0 and the host size. A guest size of 0 scales by 1.
host::d3d12::Rect ScaleToHost(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t guest_width,
                              uint32_t guest_height, uint32_t host_width, uint32_t host_height);

inline bool IsEmpty(const host::d3d12::Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// The common part of two rectangles; an empty one keeps right >= left and bottom >= top.
host::d3d12::Rect Intersect(const host::d3d12::Rect& a, const host::d3d12::Rect& b);

} // namespace gpu
