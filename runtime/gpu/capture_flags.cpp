#include "runtime/gpu/capture_flags.h"

namespace gpu {

bool captureVertices = false;

std::atomic<bool> captureRequested{false};

bool TakeCaptureRequest() {
    return captureRequested.exchange(false, std::memory_order_acq_rel);
}

} // namespace gpu
