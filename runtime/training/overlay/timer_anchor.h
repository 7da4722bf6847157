#pragma once

// The rank badges' anchor beside a round timer that stands between the two HUD bars, drawn with
// the textures of some HUD objects.

#include <cstdint>
#include <span>

#include "runtime/training/overlay/overlay.h"
#include "runtime/training/ranks/ranks.h"

namespace overlay {

// An edition's timer: its half width either side of the screen's middle, the badges' height,
// and the HUD handles whose objects draw it (the first one needed, up to four).
struct TimerPlacement {
    float halfWidth = 0;
    float badgeSize = 0;
    std::span<const uint32_t> handles;
};

// The anchor from the bars: false when they cannot be read, a plate is narrower than 40 or the
// first handle gives no texture (a handle whose object carries another serial gives 0).
bool AnchorBesideTimer(const HudPlacement& hud, const TimerPlacement& timer,
                       ranks::BadgeAnchor& anchor);

} // namespace overlay
