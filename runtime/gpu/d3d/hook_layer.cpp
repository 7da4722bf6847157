#include "runtime/gpu/d3d/hook_layer.h"

#include <cstdlib>

#include "runtime/gpu/d3d/shader_hooks.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace d3d {

std::atomic<bool> g_keep_viewport_constants{false};

namespace {

FrameBuffers g_frames;
std::atomic<uint64_t> g_refused{0};

} // namespace

void PutVariable(uint32_t address, uint32_t value) {
    if (address != 0) {
        guest::Write32(address, value);
    }
}

void PutVariableBytes(uint32_t address, const void* bytes, uint32_t size) {
    if (address != 0) {
        guest::WriteBytes(address, bytes, size);
    }
}

uint32_t GetVariable(uint32_t address) {
    return address != 0 ? guest::ReadOr<uint32_t>(address) : 0;
}

gpu::SurfaceRef SurfaceRefOf(uint32_t header) {
    uint32_t words[5];
    if (header == 0 || !guest::ReadBytes(header, words, sizeof words)) {
        return {};
    }
    return {header, words[1], words[3], words[4]};
}

void AddReference(X86Context& context, uint32_t resource) {
    const gpu::GuestRoutines* routines = Routines();
    if (resource != 0 && routines != nullptr && routines->addReference != 0) {
        X86Context::callGuest(context, routines->addReference, &resource, 1);
    }
}

void ReleaseReference(X86Context& context, uint32_t resource) {
    const gpu::GuestRoutines* routines = Routines();
    if (resource != 0 && routines != nullptr && routines->releaseReference != 0) {
        X86Context::callGuest(context, routines->releaseReference, &resource, 1);
    }
}

const uint8_t* GuestInput(const char* hook, uint32_t address, uint64_t bytes) {
    const uint8_t* view = address != 0 ? guest::ReadableBytes(address, bytes) : nullptr;
    if (view == nullptr) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        LOG_FIRST_FEW(16, 3, "d3d: %s: %llu bytes at %08X are not in guest memory, skipped", hook,
                      static_cast<unsigned long long>(bytes), address);
    }
    return view;
}

uint64_t RefusedInputs() {
    return g_refused.load(std::memory_order_relaxed);
}

FrameBuffers& Frames() {
    return g_frames;
}

void ViewportChanged() {
    gpu::DeviceState& state = State();
    gpu::UpdateZScale(state);
    gpu::UpdateViewportConstants(state, ConstantMode());
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariableBytes(v->viewport, &state.viewport, sizeof state.viewport);
    }
}

uint32_t ReturnAddress(const X86Context& context) {
    return guest::ReadOr<uint32_t>(context.esp);
}

void StaticInit() {
    gpu::D3DLock();
    ShaderMapsInit();
    std::atexit(DestroyBackend);
}

// In the order the objects depend on each other: what the caches and maps hold may still be
// named by recorded draws, which the renderer's destructor replays before it stops. Runs twice
// once a renderer was made (MakeRenderer registers it again, to run before the driver's exit
// handlers); the second run finds nothing left.
void DestroyBackend() {
    FreeShaderCaches();
    FreeShaderMaps();
    // A guest thread still inside a hook keeps the renderer: it is not deleted under it.
    std::recursive_mutex& lock = *gpu::D3DLock();
    if (lock.try_lock()) {
        delete gpu::TakeRenderer();
        lock.unlock();
    }
    gpu::DeviceState& state = State();
    state.vertexShader.reset();
    state.pixelShader.reset();
}

namespace {
const bool STATIC_INIT = (StaticInit(), true);
} // namespace

} // namespace d3d
