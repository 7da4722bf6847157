#pragma once

// Host entry points of the device hooks.

#include <cstdint>

namespace d3d {

// Creation and reset: frame buffers for the present parameters at `parameters` (made again only
// when their key changes), the renderer on first use, targets and viewport.
void ApplyPresentParameters(const char* name, uint32_t parameters);

// The renderer the first device creation makes; false when it did not start.
bool MakeRenderer(uint32_t width, uint32_t height);

} // namespace d3d
