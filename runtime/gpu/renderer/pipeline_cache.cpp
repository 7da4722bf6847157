/*
 * Builds D3D12 pipeline states from a compact key of guest render state and keeps them for reuse.
 * MakePipelineKey fills the key, and MakePipeline hashes it, looks it up and on a miss translates
 * it into a description and creates the pipeline. Failures are stored as well, so each is paid for
 * and logged once.
 */
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shaders/point_sprite.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t FILL_WIREFRAME = 0x1B01;

} // namespace

void D3D12Backend::MakePipelineKey(const DeviceState& state, const VertexInput& input,
                                   uint64_t vs_blob_key, uint64_t ps_blob_key,
                                   PipelineKey& key) const {
    // The key takes in the bound colour and depth targets, so they must be bound before it is
    // made.
    FillPipelineKey(state, input, vs_blob_key, ps_blob_key, m_bound_colour, m_bound_depth, key);
}

// Returns null when no pipeline could be made. The cache keeps a reference; the caller gets a
// plain pointer.
d3d::PipelineState* D3D12Backend::MakePipeline(const PipelineKey& key, const ShaderBlob* vs,
                                               const ShaderBlob* ps) {
    const uint64_t hash = PipelineKeyHash(key);
    if (auto found = m_pipelines.find(hash); found != m_pipelines.end()) {
        return found->second.get();
    }
    d3d::Ref<d3d::PipelineState> pipeline;
    d3d::GraphicsPipelineStateDesc desc;
    desc.rootSignature = m_root.get();
    for (uint32_t r = 0; r < 16; ++r) {
        if (key.attributeMask & (1u << r)) {
            // Each element packs three values: bits 0-7 the format, bits 8-15 the second field,
            // bits 16-31 the third. 0x000C0102 splits into 2, 1 and 12.
            desc.inputLayout.push_back({r, static_cast<d3d::Format>(key.element[r] & 0xFF),
                                        (key.element[r] >> 8) & 0xFF, key.element[r] >> 16});
        }
    }
    d3d::RenderTargetBlendDesc& b = desc.blend;
    b.blendEnable = key.blendEnable != 0;
    b.srcBlend = ColourBlendFactor(key.srcBlend);
    b.destBlend = ColourBlendFactor(key.dstBlend);
    b.blendOp = BlendOperation(key.blendEquation);
    // Alpha has its own factor mapping because D3D12 refuses colour factors in the alpha slots.
    b.srcBlendAlpha = AlphaBlendFactor(key.srcBlend);
    b.destBlendAlpha = AlphaBlendFactor(key.dstBlend);
    b.blendOpAlpha = b.blendOp;
    b.renderTargetWriteMask = static_cast<uint8_t>(key.writeMask);
    d3d::RasterizerDesc& r = desc.rasterizer;
    r.fillMode = key.fillMode == FILL_WIREFRAME ? d3d::FillMode::Wireframe : d3d::FillMode::Solid;
    // Culling is only ever of back faces; which winding counts as back is settled by
    // frontCounterClockwise on the next line.
    r.cullMode = key.cullEnable ? d3d::CullMode::Back : d3d::CullMode::None;
    r.frontCounterClockwise = key.cullClockwise != 0;
    r.depthBias = key.depthBias;
    r.slopeScaledDepthBias = key.slopeBias;
    r.depthClipEnable = true;
    d3d::DepthStencilDesc& ds = desc.depthStencil;
    ds.depthEnable = key.depthEnable != 0;
    ds.depthWriteAll = key.depthWrite != 0;
    ds.depthFunc = Comparison(key.depthFunc);
    ds.stencilEnable = key.stencilEnable != 0;
    ds.stencilReadMask = static_cast<uint8_t>(key.stencilReadMask);
    ds.stencilWriteMask = static_cast<uint8_t>(key.stencilWriteMask);
    ds.frontFace = {StencilOperation(key.stencilFail), StencilOperation(key.stencilDepthFail),
                    StencilOperation(key.stencilPass), Comparison(key.stencilFunc)};
    ds.backFace = ds.frontFace;
    desc.topologyType = key.topology == 0   ? d3d::PrimitiveTopologyType::Point
                        : key.topology == 1 ? d3d::PrimitiveTopologyType::Line
                                            : d3d::PrimitiveTopologyType::Triangle;
    desc.numRenderTargets = key.hasColour ? 1 : 0;
    desc.rtvFormat =
        key.hasColour ? static_cast<d3d::Format>(key.colourFormat) : d3d::FORMAT_UNKNOWN;
    desc.dsvFormat = key.hasDepth ? d3d::FORMAT_D24_UNORM_S8_UINT : d3d::FORMAT_UNKNOWN;

    bool possible = vs && ps;
    ShaderBlobPtr gs;
    if (possible && key.topology == 0) {
        uint64_t gs_key = 0;
        gs = m_shaders.CompileHlsl(MakePointSpriteGeometryShader(), "main", "gs_5_0", gs_key);
        // Points need the geometry shader: without it no stage writes the point size.
        possible = gs != nullptr;
        // These replace the values taken from the key; r refers into desc, so the creation below
        // sees them.
        r.fillMode = d3d::FillMode::Solid;
        r.cullMode = d3d::CullMode::None;
        r.frontCounterClockwise = false;
    }
    if (possible) {
        // desc only points at the bytecode, so the blobs must outlive the creation call; gs is
        // declared outside the block above for that.
        desc.vs = {vs->code.data(), vs->code.size()};
        desc.ps = {ps->code.data(), ps->code.size()};
        if (gs) {
            desc.gs = {gs->code.data(), gs->code.size()};
        }
        if (d3d::Failed(m_device->CreateGraphicsPipelineState(desc, pipeline))) {
            pipeline.reset();
        }
        // Counts attempts that reached the device, refused ones included; a missing shader is not
        // counted.
        ++m_counters.pipelinesCreated;
    }
    if (!pipeline) {
        logMessage(3, "d3d12: pipeline creation failed");
    }
    // A null is stored too: the lookup at the top then returns it without another try.
    m_pipelines[hash] = pipeline;
    return pipeline.get();
}

} // namespace gpu
