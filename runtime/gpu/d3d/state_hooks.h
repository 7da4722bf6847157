#pragma once

#include <cstdint>

#include "runtime/shell/x86_context.h"

namespace d3d {

// New colour and depth surfaces of the guest device, referenced through the title's routines
// (new ones added before the old ones are released), and the state block's targets.
void SetRenderTargets(X86Context& context, uint32_t colour, uint32_t depth);

} // namespace d3d
