#pragma once

// A renderer on lavapipe over a real guest space, offscreen (no display needed), and the reads
// the tests make of what it drew.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace gpu::testing {

class RendererTest : public GuestSpace {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies subresource 0 of a B8G8R8A8 texture to the CPU; the tracked state moves.
    std::vector<uint32_t> ReadPixels(host::d3d12::Resource& texture, uint32_t& state,
                                     uint32_t width, uint32_t height);
    // A colour surface header (linear A8R8G8B8) over `data`.
    SurfaceRef ColourSurface(uint32_t data, uint32_t width, uint32_t height);
    // The host pixels of a colour surface's render target (empty when it has none).
    std::vector<uint32_t> ReadTarget(const SurfaceRef& surface);
    // Pixels whose channels differ from the wanted ones by more than one; the first few are
    // reported as failures under `name`.
    static uint32_t CountFar(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                             uint32_t width, const std::string& name);

    std::unique_ptr<D3D12Backend> m_backend;
};

} // namespace gpu::testing
