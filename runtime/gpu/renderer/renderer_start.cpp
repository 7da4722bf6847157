/*
 * Creates the D3D12 backend, initialises it on the calling thread, then wraps it in Threaded;
 * failed initialisation returns null.
 */
#include <memory>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/threaded.h"

namespace gpu {

std::unique_ptr<Backend> StartRenderer(uint32_t width, uint32_t height) {
    std::unique_ptr<Backend> inner(MakeD3D12Backend());
    if (!inner->Init(width, height)) {
        return nullptr;
    }
    return std::make_unique<Threaded>(std::move(inner));
}

} // namespace gpu
