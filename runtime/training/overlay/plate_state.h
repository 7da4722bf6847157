#pragma once

// What the game thread leaves for the render thread: the names to draw and the shown layout.

#include <string>

#include "runtime/training/overlay/overlay.h"

namespace overlay {

struct PlateCopy {
    std::string p1; // the link's names, or the test names when both of those are empty
    std::string p2;
    bool visible = false;
    PlateLayout layout;
};

PlateCopy CopyPlates();

} // namespace overlay
