/*
 * Maps guest rectangles to host pixels and intersects rectangles. Each edge is scaled on its own
 * in integers, with its rounding chosen by whether it is a near or a far edge.
 */
#include "runtime/gpu/renderer/host_rect.h"

#include <algorithm>

namespace gpu {

namespace {

// v x host / guest, exact in 64 bits, rounded down (near edges) or up (far edges), clamped.
int32_t Scaled(int32_t v, uint32_t guest, uint32_t host, bool far_edge) {
    const int64_t numerator = guest == 0 ? 1 : host;
    const int64_t denominator = guest == 0 ? 1 : guest;
    const int64_t product = int64_t{v} * numerator;
    int64_t scaled = product / denominator;
    const int64_t rest = product % denominator;
    // Division truncates toward zero, so only a remainder on the edge's own side needs a step.
    // Scaling 480 to 720, 5 gives 7.5: 7 as a near edge, 8 as a far one.
    if (rest != 0 && (rest > 0) == far_edge) {
        scaled += far_edge ? 1 : -1;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, host));
}

} // namespace

host::d3d12::Rect ScaleToHost(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t guest_width,
                              uint32_t guest_height, uint32_t host_width, uint32_t host_height) {
    return {Scaled(x1, guest_width, host_width, false),
            Scaled(y1, guest_height, host_height, false), Scaled(x2, guest_width, host_width, true),
            Scaled(y2, guest_height, host_height, true)};
}

host::d3d12::Rect Intersect(const host::d3d12::Rect& a, const host::d3d12::Rect& b) {
    host::d3d12::Rect r{std::max(a.left, b.left), std::max(a.top, b.top),
                        std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Spans 0 to 10 and 20 to 30 give left 20 and right 10; right is raised to 20, an empty width.
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

} // namespace gpu
