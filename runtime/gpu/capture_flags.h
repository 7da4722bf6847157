#pragma once

#include <atomic>

namespace gpu {

// True while a frame capture that records vertices runs; written and read on the render thread.
extern bool captureVertices;

// The capture request of F3: the shell's F3 hook sets it (registered with setCaptureRequestFlag at
// start-up); its users read and clear it, from any thread.
extern std::atomic<bool> captureRequested;

// True once per request: reads and clears captureRequested.
bool TakeCaptureRequest();

} // namespace gpu
