#include "runtime/gpu/backend.h"

#include <atomic>

#include "runtime/gpu/device_state.h"

namespace gpu {

bool Backend::HasFinishedCopy(uint32_t) {
    return false;
}
void Backend::PrepareLateCopy(uint32_t) {}
void Backend::ClearReports() {}
void Backend::GetReport(uint32_t) {}
uint32_t Backend::InsertFence() {
    return ++fenceCounter;
}
bool Backend::IsFencePending(uint32_t) {
    return false;
}
void Backend::BlockOnFence(uint32_t) {}
bool Backend::IsResourceBusy(uint32_t) {
    return false;
}
void Backend::BlockOnResource(uint32_t) {}
void Backend::BlockUntilIdle() {
    BlockOnFence(InsertFence());
}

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
