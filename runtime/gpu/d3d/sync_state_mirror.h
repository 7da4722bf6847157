#pragma once

namespace d3d {

// Before every draw and user picture, with the D3D lock held: copies render states 92-135 and
// texture-stage states 0-21 of each stage from the title's guest arrays into the state block.
void SyncStateMirror();

} // namespace d3d
