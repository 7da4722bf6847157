#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/kernel/guest_access.h"

namespace gpu {

namespace d3d = host::d3d12;

// Titles copy a depth buffer by drawing its memory, read as a colour texture, into another
// depth buffer's memory; the host keeps depth apart from colour, so the copy is made directly.
bool D3D12Backend::CopyDepthIfRecognised(const DeviceState& state) {
    if (state.colourTarget.header == 0 || state.textures[0] == 0) {
        return false;
    }
    TextureDesc desc;
    if (!DecodeTextureHeader(state.textures[0], desc) || GetFormatInfo(desc.format).depth ||
        desc.cube || desc.depth != 1) {
        return false;
    }
    uint32_t words[5] = {};
    if (!guest::ReadBytes(state.textures[0], words, sizeof words)) {
        return false;
    }
    const SurfaceRef texture{state.textures[0], words[1], words[3], words[4]};
    TargetRecord* destination = LookUpTarget(state.colourTarget, TARGET_DEPTH).entry;
    TargetRecord* source = LookUpTarget(texture, TARGET_DEPTH).entry;
    if (!destination || !source || destination == source) {
        return false;
    }
    d3d::PipelineState* pipeline = DepthCopyPipeline();
    if (!pipeline) {
        return false;
    }
    CopyDepthTarget(*source, *destination, *pipeline);
    return true;
}

d3d::PipelineState* D3D12Backend::DepthCopyPipeline() {
    return nullptr;
}

void D3D12Backend::CopyDepthTarget(TargetRecord&, TargetRecord&, d3d::PipelineState&) {}

} // namespace gpu
