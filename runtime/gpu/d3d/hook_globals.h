#pragma once

// What the hooks share process-wide: the renderer they call, the D3D lock they take before it,
// and the host state block they keep.

#include <mutex>

#include "runtime/gpu/backend.h"

namespace gpu {

struct DeviceState;

// The process's renderer: null until the device is first created. Callers skip the renderer
// call, not the rest of their work, while it is null.
Backend* Renderer();
// Publishes the renderer once; false (and nothing changes) when one is already set.
bool SetRenderer(Backend* renderer);
// Clears the pointer and hands the renderer back to the one that deletes it at exit.
Backend* TakeRenderer();

// The D3D lock: taken by every hook that calls the renderer, before any lock of the renderer.
std::recursive_mutex* D3DLock();
// The host state block of the hook layer, for code that reads it under the D3D lock.
DeviceState* DeviceStateBlock();

} // namespace gpu
