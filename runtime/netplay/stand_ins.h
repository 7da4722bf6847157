#pragma once

// What the frame driver calls of parts not built yet, with their final signatures: the graphics
// frame marks and the netplay memory dumps and focus notes (they do nothing).

#include <cstdint>

namespace d3d {

void BeginFrame(bool not_drawn);
void WaitUntilIdle();

} // namespace d3d

namespace netplay {

void DumpMemory();
void OnFocusChange();

} // namespace netplay
