#pragma once

// What the frame driver calls of parts not built yet, with their final signatures: the netplay
// memory dumps and focus notes (they do nothing). The graphics frame marks are the hook layer's.

#include <cstdint>

#include "runtime/gpu/d3d/frame_marks.h"

namespace netplay {

void DumpMemory();
void OnFocusChange();

} // namespace netplay
