// The plates' state: the names from the link and the test names, and the smoothing that shows
// the plates once the bars have held still and fades them in.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "runtime/shell/display_size.h"
#include "runtime/shell/env.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/overlay/overlay.h"
#include "runtime/training/overlay/plate_state.h"
#include "runtime/training/training_features.h"

namespace {

constexpr float NARROWEST_PLATE = 40.0f;
constexpr float STILL = 0.25f;       // largest move of a layout that holds still
constexpr uint32_t STILL_FRAMES = 2; // more than this many still frames start the fade
constexpr uint32_t FADE_STEPS = 15;

struct Names {
    std::mutex lock;
    std::string p1;
    std::string p2;
    std::string test_p1;
    std::string test_p2;
    bool visible = false;
    bool wide = false;
    overlay::PlateLayout shown;
};

Names& names() {
    static Names value;
    return value;
}

// Game thread only.
struct Smoothing {
    overlay::PlacementCallback placement = nullptr;
    overlay::PlateLayout previous;
    uint32_t still = 0;
    uint32_t fade = 0;
};

Smoothing& smoothing() {
    static Smoothing value;
    return value;
}

bool holdsStill(const overlay::PlateLayout& a, const overlay::PlateLayout& b) {
    return std::fabs(a.left - b.left) < STILL && std::fabs(a.leftEnd - b.leftEnd) < STILL &&
           std::fabs(a.rightStart - b.rightStart) < STILL && std::fabs(a.right - b.right) < STILL &&
           std::fabs(a.baseline - b.baseline) < STILL;
}

} // namespace

namespace overlay {

void Install(PlacementCallback placement) {
    smoothing().placement = placement;
    {
        Names& n = names();
        std::lock_guard guard(n.lock);
        const char* test = envValue("TEST_NAMES");
        const std::string text = test ? test : "";
        const size_t bar = text.find('|');
        n.test_p1 = text.substr(0, bar);
        n.test_p2 = bar == std::string::npos ? "" : text.substr(bar + 1);
    }
    hooks::AddFrameStart(UpdatePlates);
}

void SetPlayerNames(const std::string& p1, const std::string& p2) {
    Names& n = names();
    std::lock_guard guard(n.lock);
    n.p1 = p1;
    n.p2 = p2;
}

void GetPlayerNames(std::string& p1, std::string& p2) {
    Names& n = names();
    std::lock_guard guard(n.lock);
    p1 = n.p1;
    p2 = n.p2;
}

void UpdatePlates(uint64_t) {
    Smoothing& s = smoothing();
    PlateLayout layout;
    const bool placed = s.placement && s.placement(layout) &&
                        layout.leftEnd - layout.left >= NARROWEST_PLATE &&
                        layout.right - layout.rightStart >= NARROWEST_PLATE;
    if (!placed) {
        s.still = 0;
        s.fade = 0;
    } else {
        s.still = holdsStill(layout, s.previous) ? s.still + 1 : 0;
        if (s.fade > 0 || s.still > STILL_FRAMES) {
            s.fade = std::min(s.fade + 1, FADE_STEPS);
        }
    }
    s.previous = layout;
    layout.fade *= static_cast<float>(s.fade) / static_cast<float>(FADE_STEPS);
    // Asked here, not when the plates are drawn: they are drawn under the overlay lock, which the
    // display's size takes too.
    const bool wide = isWideDisplay();
    Names& n = names();
    std::lock_guard guard(n.lock);
    n.wide = wide;
    n.visible = s.fade > 0;
    if (n.visible) {
        n.shown = layout;
    }
}

PlateCopy CopyPlates() {
    Names& n = names();
    std::lock_guard guard(n.lock);
    PlateCopy copy;
    const bool linked = !n.p1.empty() || !n.p2.empty();
    copy.p1 = linked ? n.p1 : n.test_p1;
    copy.p2 = linked ? n.p2 : n.test_p2;
    copy.visible = n.visible;
    copy.wide = n.wide;
    copy.layout = n.shown;
    return copy;
}

Shown ShownPlates() {
    Names& n = names();
    std::lock_guard guard(n.lock);
    return {n.visible, n.shown};
}

void ResetForTests() {
    smoothing() = {};
    Names& n = names();
    std::lock_guard guard(n.lock);
    n.p1.clear();
    n.p2.clear();
    n.test_p1.clear();
    n.test_p2.clear();
    n.visible = false;
    n.shown = {};
}

} // namespace overlay
