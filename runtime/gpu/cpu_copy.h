#pragma once

// Rectangle copies between two guest surfaces done directly in guest memory.

#include <cstdint>

#include "runtime/gpu/backend.h"

namespace gpu {

// rects: guest address of rect_count rectangles of four i32 (left, top, right, bottom; right and
// bottom exclusive), 0 for the whole source; points: guest address of destination points
// (i32 x, y), 0 for the rectangles' own places. True when it copied and stamped the
// destination; false, with nothing written, when the surfaces do not allow the copy or the
// arrays are not readable.
bool CopyRectsOnCpu(const SurfaceRef& source, const SurfaceRef& destination, uint32_t rect_count,
                    uint32_t rects, uint32_t points);

} // namespace gpu
