// Depth copies: a draw that samples, as a colour texture, a surface the GPU holds as a depth
// target, into a colour target whose address also holds a depth target, is the title copying
// depth. The host copies the one depth target into the other instead.

#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// The pipeline shares m_blit_pipelines with the blits, so this key must differ from every key used
// there.
constexpr uint64_t DEPTH_COPY_PIPELINE_KEY = ~uint64_t{0};

// One triangle covers the whole target without a vertex buffer. Ids 0, 1 and 2 give uv (0,0),
// (2,0) and (0,2), hence positions (-1,1), (3,1) and (-1,-3); the visible part spans uv 0 to 1.
// The pixel shader writes the sampled value as depth.
constexpr const char* DEPTH_COPY_HLSL =
    "Texture2D<float> img : register(t0);\n"
    "SamplerState ps : register(s1);\n"
    "struct O { float4 p : SV_Position; float2 uv : TEXCOORD0; };\n"
    "O vs(uint id : SV_VertexID) {\n"
    "    O o;\n"
    "    o.uv = float2((id << 1) & 2, id & 2);\n"
    "    o.p = float4(o.uv * float2(2, -2) + float2(-1, 1), 0, 1);\n"
    "    return o;\n"
    "}\n"
    "float psmain(O i) : SV_Depth { return img.SampleLevel(ps, i.uv, 0); }\n";

} // namespace

// Titles copy a depth buffer by drawing its memory, read as a colour texture, into another
// depth buffer's memory; the host keeps depth apart from colour, so the copy is made directly.
bool D3D12Backend::CopyDepthIfRecognised(const DeviceState& state) {
    if (state.colourTarget.header == 0 || state.textures[0] == 0) {
        return false;
    }
    // Only a plain 2D texture in a non-depth format qualifies; cube and volume textures are left
    // to the normal draw.
    TextureDesc desc;
    if (!DecodeTextureHeader(state.textures[0], desc) || GetFormatInfo(desc.format).depth ||
        desc.cube || desc.depth > 1) {
        return false;
    }
    // The raw header words are needed to describe the texture as a SurfaceRef, so that it can be
    // looked up in the target cache like a render target.
    uint32_t words[5] = {};
    if (!guest::ReadBytes(state.textures[0], words, sizeof words)) {
        return false;
    }
    const SurfaceRef texture{state.textures[0], words[1], words[3], words[4]};
    // The colour target's address is looked up as a depth target on purpose. Both lookups must
    // succeed, and they must give different records, since one resource cannot be sampled and
    // written as depth in the same draw.
    TargetRecord* destination = LookUpTarget(state.colourTarget, TARGET_DEPTH).entry;
    TargetRecord* source = LookUpTarget(texture, TARGET_DEPTH).entry;
    if (!destination || !source || destination == source) {
        return false;
    }
    // The pipeline is obtained before anything is recorded, so returning false here leaves the
    // list untouched for the normal draw.
    d3d::PipelineState* pipeline = DepthCopyPipeline();
    if (!pipeline) {
        return false;
    }
    CopyDepthTarget(*source, *destination, *pipeline);
    return true;
}

d3d::PipelineState* D3D12Backend::DepthCopyPipeline() {
    // Only a successful pipeline is stored, so a failed compile or creation is attempted again on
    // the next depth copy.
    if (auto found = m_blit_pipelines.find(DEPTH_COPY_PIPELINE_KEY);
        found != m_blit_pipelines.end() && found->second) {
        return found->second.get();
    }
    uint64_t vs_key = 0, ps_key = 0;
    const ShaderBlobPtr vs = m_shaders.CompileHlsl(DEPTH_COPY_HLSL, "vs", "vs_5_0", vs_key);
    const ShaderBlobPtr ps = m_shaders.CompileHlsl(DEPTH_COPY_HLSL, "psmain", "ps_5_0", ps_key);
    if (!vs || !ps) {
        return nullptr; // tried again next time
    }
    d3d::GraphicsPipelineStateDesc desc;
    // The shared root signature is the one ReopenList sets, so the copy can use the bindings of
    // the open list.
    desc.rootSignature = m_root.get();
    desc.vs = {vs->code.data(), vs->code.size()};
    desc.ps = {ps->code.data(), ps->code.size()};
    desc.topologyType = d3d::PrimitiveTopologyType::Triangle;
    desc.numRenderTargets = 0;
    desc.dsvFormat = d3d::FORMAT_D24_UNORM_S8_UINT;
    // Direct3D writes depth only while the depth test is enabled, so the test is on and always
    // passes. Otherwise old values in the destination could reject copied ones.
    desc.depthStencil.depthEnable = true;
    desc.depthStencil.depthWriteAll = true;
    desc.depthStencil.depthFunc = d3d::ComparisonFunc::Always;
    d3d::Ref<d3d::PipelineState> pipeline;
    if (d3d::Failed(m_device->CreateGraphicsPipelineState(desc, pipeline))) {
        LOG_FIRST_FEW(4, 3, "d3d12: the depth-copy pipeline could not be made");
        return nullptr;
    }
    // The map keeps a reference, which keeps the returned plain pointer valid until the map is
    // cleared at destruction.
    m_blit_pipelines[DEPTH_COPY_PIPELINE_KEY] = pipeline;
    return pipeline.get();
}

void D3D12Backend::CopyDepthTarget(TargetRecord& source, TargetRecord& destination,
                                   d3d::PipelineState& pipeline) {
    if (Capturing()) {
        m_capture.Line("%04u depth copy %08X to %08X\n", m_capture.TakeEvent(), source.address,
                       destination.address);
    }
    ++m_sync_counters.depthCopies;
    Transition(*source.resource, source.state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    Transition(*destination.resource, destination.state, d3d::RESOURCE_STATE_DEPTH_WRITE);
    const d3d::CpuDescriptorHandle dsv = DepthView(destination);
    m_list->OMSetRenderTargets(0, nullptr, &dsv);
    // The viewport has the destination's host size while uv always spans the whole source, so a
    // source of another size is stretched to fit.
    const d3d::Viewport viewport{
        0, 0, static_cast<float>(destination.hostWidth), static_cast<float>(destination.hostHeight),
        0, 1};
    const d3d::Rect scissor{0, 0, static_cast<int32_t>(destination.hostWidth),
                            static_cast<int32_t>(destination.hostHeight)};
    m_list->RSSetViewports(1, &viewport);
    m_list->RSSetScissorRects(1, &scissor);
    // The table holds four views; those after the source are null.
    const uint32_t view = TakeViews(4);
    // A descriptor's address is the heap start plus its index times the increment: if `view` is
    // 10, the source goes in slot 10 and the null views in 11 to 13.
    const uint64_t heap = m_view_heap->GetCPUDescriptorHandleForHeapStart().ptr;
    d3d::ShaderResourceViewDesc srv;
    // This format reads the 24 depth bits as a float from 0 to 1 and ignores the stencil bits.
    srv.format = d3d::FORMAT_R24_UNORM_X8_TYPELESS;
    m_device->CreateShaderResourceView(source.resource.get(), srv,
                                       {heap + uint64_t{view} * m_increments[0]});
    d3d::ShaderResourceViewDesc none;
    // A null view still needs a description with a valid format.
    none.format = d3d::FORMAT_B8G8R8A8_UNORM;
    for (uint32_t i = 1; i < 4; ++i) {
        m_device->CreateShaderResourceView(nullptr, none,
                                           {heap + uint64_t{view + i} * m_increments[0]});
    }
    // The shader reads no constants, but the triangle helper takes a constants address, so it gets
    // a zeroed block of 256 bytes, the alignment Direct3D 12 requires for constant buffers.
    // UINT32_MAX selects the default sampler group.
    UploadAllocation constants;
    if (AllocateUpload(constants, 256, 256)) {
        std::memset(constants.cpu, 0, 256);
        DrawFullScreenTriangle(pipeline, constants.gpu, view, UINT32_MAX);
    }
    destination.drawnByGpu = true;
    // The list now has only the destination's depth view set, so the remembered targets no longer
    // match it and the next draw must not skip binding its own.
    ForgetBoundTargets();
}

} // namespace gpu
