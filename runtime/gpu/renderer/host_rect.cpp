#include "runtime/gpu/renderer/host_rect.h"

#include <algorithm>
#include <cmath>

namespace gpu {

namespace {

int32_t Scaled(int32_t v, float factor, uint32_t limit) {
    const double scaled = std::trunc(static_cast<double>(v) * factor);
    return static_cast<int32_t>(std::clamp(scaled, 0.0, static_cast<double>(limit)));
}

} // namespace

host::d3d12::Rect ScaleToHost(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float factor,
                              uint32_t host_width, uint32_t host_height) {
    return {Scaled(x1, factor, host_width), Scaled(y1, factor, host_height),
            Scaled(x2, factor, host_width), Scaled(y2, factor, host_height)};
}

host::d3d12::Rect Intersect(const host::d3d12::Rect& a, const host::d3d12::Rect& b) {
    host::d3d12::Rect r{std::max(a.left, b.left), std::max(a.top, b.top),
                        std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

} // namespace gpu
