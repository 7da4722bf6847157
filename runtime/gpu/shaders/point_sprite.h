#pragma once

// The geometry shader (gs_5_0, entry "main") that every points pipeline adds: each point becomes
// a screen-aligned square of two triangles, with sprite coordinates in tc3 when sprites are on.

#include <string>

namespace gpu {

std::string MakePointSpriteGeometryShader();

} // namespace gpu
