#pragma once

// What the frame driver calls of the graphics device that is not built yet, with the final
// signatures: the frame marks (they do nothing).

namespace d3d {

void BeginFrame(bool not_drawn);
void WaitUntilIdle();

} // namespace d3d
