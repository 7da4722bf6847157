#pragma once

// What Update leaves for the draw filter: this frame's badges and the timer they go with.

#include <array>
#include <cstdint>

namespace ranks {

struct BadgeFrame {
    bool drawn = false;
    std::array<int32_t, 2> pictures{};           // 0: none
    std::array<std::array<float, 4>, 2> rects{}; // x0, y0, x1, y1 in anchor units
    std::array<uint32_t, 4> timerTextures{};
    uint32_t width = 640;
};

// Replaces the frame (drawn clear) and sets the pending flag when a picture waits.
void StoreFrame(const BadgeFrame& frame);
BadgeFrame CopyFrame();

} // namespace ranks
