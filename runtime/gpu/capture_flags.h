#pragma once

namespace gpu {

// True while a frame capture that records vertices runs; written and read on the render thread.
extern bool captureVertices;

} // namespace gpu
