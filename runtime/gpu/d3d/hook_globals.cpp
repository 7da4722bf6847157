/*
 * Holds the renderer pointer, the D3D lock and the state block. The pointer is atomic, so Renderer
 * can be called without the lock, and its acquire load sees the renderer as it was when
 * SetRenderer published it.
 */
#include "runtime/gpu/d3d/hook_globals.h"

#include <atomic>

#include "runtime/gpu/device_state.h"

namespace gpu {

namespace {
std::atomic<Backend*> g_renderer{nullptr};
std::recursive_mutex g_d3d_lock;
DeviceState g_state;
} // namespace

Backend* Renderer() {
    return g_renderer.load(std::memory_order_acquire);
}

bool SetRenderer(Backend* renderer) {
    Backend* expected = nullptr;
    return g_renderer.compare_exchange_strong(expected, renderer, std::memory_order_acq_rel);
}

Backend* TakeRenderer() {
    return g_renderer.exchange(nullptr, std::memory_order_acq_rel);
}

std::recursive_mutex* D3DLock() {
    return &g_d3d_lock;
}
DeviceState* DeviceStateBlock() {
    return &g_state;
}

} // namespace gpu
