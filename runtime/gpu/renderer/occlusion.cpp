#include "runtime/gpu/renderer/d3d12_backend.h"

namespace gpu {

int32_t D3D12Backend::BeginOcclusionQuery(uint32_t) {
    return -1;
}

void D3D12Backend::EndOcclusionQuery(int32_t) {}

void D3D12Backend::WriteReports() {}

} // namespace gpu
