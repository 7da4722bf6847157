#include "runtime/gpu/capture_flags.h"

namespace gpu {

bool captureVertices = false;

} // namespace gpu
