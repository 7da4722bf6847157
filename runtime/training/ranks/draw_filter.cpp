// Drawing the badges into the game's frame at its first timer quad, scaled to the render target.

#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/gpu/d3d/draw.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/training/ranks/badge_frame.h"
#include "runtime/training/ranks/ranks.h"

namespace {

// Keeps the latest badge frame and draws it once, at the first four-vertex quad that uses a timer
// texture. StoreFrame raises g_pending when a badge waits, and DrawFilter tests that flag first,
// so other draws pass without the lock. It then claims the frame under the lock and draws from a
// copy, while CopyFrame reads the frame without claiming it.
constexpr uint32_t QUAD_LIST = 8;
constexpr uint32_t QUAD_VERTICES = 4;
constexpr float SCREEN_HEIGHT = 480.0f;

std::mutex g_frame_lock;
ranks::BadgeFrame g_frame;
std::atomic<bool> g_pending{false};

} // namespace

namespace ranks {

void StoreFrame(const BadgeFrame& frame) {
    std::lock_guard guard(g_frame_lock);
    g_frame = frame;
    g_frame.drawn = false;
    g_pending.store(frame.pictures[0] != 0 || frame.pictures[1] != 0);
}

BadgeFrame CopyFrame() {
    std::lock_guard guard(g_frame_lock);
    return g_frame;
}

int DrawFilter(const gpu::DeviceState& state, uint32_t primitive, uint32_t count, const uint8_t*,
               uint32_t) {
    // Texture 0 is turned away here because unused timerTextures entries are 0 and would match it.
    if (primitive != QUAD_LIST || count != QUAD_VERTICES || !g_pending.load() ||
        state.textures[0] == 0) {
        return 0;
    }
    BadgeFrame frame;
    {
        std::lock_guard guard(g_frame_lock);
        const auto& timer = g_frame.timerTextures;
        if (g_frame.drawn ||
            std::find(timer.begin(), timer.end(), state.textures[0]) == timer.end()) {
            return 0;
        }
        // Claimed before drawing, so a later timer quad finds nothing to do.
        g_frame.drawn = true;
        g_pending.store(false);
        frame = g_frame;
    }
    uint32_t target_width = 0;
    uint32_t target_height = 0;
    gpu::SurfaceSize(state.colourTarget, target_width, target_height);
    // Update sets pictures only for a width of at least 320, so this never divides by 0.
    const float sx = static_cast<float>(target_width) / static_cast<float>(frame.width);
    const float sy = static_cast<float>(target_height) / SCREEN_HEIGHT;
    for (size_t player = 0; player < 2; ++player) {
        if (frame.pictures[player] == 0) {
            continue;
        }
        const auto& r = frame.rects[player];
        d3d::DrawUserPicture(static_cast<uint32_t>(frame.pictures[player]), r[0] * sx, r[1] * sy,
                             r[2] * sx, r[3] * sy);
    }
    return 0;
}

} // namespace ranks
