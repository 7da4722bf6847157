#pragma once

// What the game thread leaves for the render thread: the names to draw and the shown layout.

#include <string>

#include "runtime/training/overlay/overlay.h"

namespace overlay {

struct PlateCopy {
    std::string p1; // the link's names, or the test names when both of those are empty
    std::string p2;
    bool visible = false;
    bool wide = false; // the display's shape when the layout was placed
    PlateLayout layout;
};

PlateCopy CopyPlates();

} // namespace overlay
