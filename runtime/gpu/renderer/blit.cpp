/*
 * Draws a source texture over the bound viewport with one oversized triangle, optionally box
 * filtered, brightened, passed through the gamma table and blended. DrawBlit gets a pipeline from
 * BlitPipeline, which keeps one per target format and blend choice, then writes two views and a
 * block of constants and leaves the recording to DrawFullScreenTriangle. The command list must
 * already have its root signature, descriptor heaps, render target and viewport, because none of
 * them is set here. The source must already be in a shader-readable state, since only the gamma
 * table is transitioned.
 */
#include <cstring>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// Vertex ids 0, 1 and 2 give t = (0,0), (2,0) and (0,2), so the corners lie at (-1,1), (3,1) and
// (-1,-3) and the triangle covers the viewport without a vertex buffer. In psmain, fwidth gives
// one target pixel in source coordinates. With n = 2 the samples lie 0.25 pixel either side of the
// centre; with n = 1 the single sample is at the centre.
constexpr const char* BLIT_HLSL =
    "cbuffer B : register(b1) { float4 uvrect; float4 opts; };\n"
    "Texture2D img : register(t0);\n"
    "Texture2D lut : register(t1);\n"
    "SamplerState ls : register(s0);\n"
    "SamplerState ps : register(s1);\n"
    "struct O { float4 p : SV_Position; float2 uv : TEXCOORD0; };\n"
    "O vs(uint id : SV_VertexID) {\n"
    "    O o;\n"
    "    float2 t = float2((id << 1) & 2, id & 2);\n"
    "    o.p = float4(t * float2(2, -2) + float2(-1, 1), 0, 1);\n"
    "    o.uv = uvrect.xy + t * uvrect.zw;\n"
    "    return o;\n"
    "}\n"
    "float4 psmain(O i) : SV_Target {\n"
    "    int n = max((int)opts.z, 1);\n"
    "    float2 px = fwidth(i.uv);\n"
    "    float4 c = 0;\n"
    "    for (int y = 0; y < n; ++y)\n"
    "        for (int x = 0; x < n; ++x)\n"
    "            c += img.SampleLevel(ls, i.uv + px * ((float2(x, y) + 0.5) / n - 0.5), 0);\n"
    "    c /= n * n;\n"
    "    c.rgb *= opts.w;\n"
    "    if (opts.x > 0) {\n"
    "        c.r = lut.SampleLevel(ps, float2(c.r, 0.5), 0).r;\n"
    "        c.g = lut.SampleLevel(ps, float2(c.g, 0.5), 0).g;\n"
    "        c.b = lut.SampleLevel(ps, float2(c.b, 0.5), 0).b;\n"
    "    }\n"
    "    return float4(c.rgb, opts.y > 0 ? c.a : 1);\n"
    "}\n";

// Must match cbuffer B in the HLSL above, field for field. opts holds the gamma table switch, the
// keep-alpha switch, the samples per axis and the brightness, in that order.
struct BlitConstants {
    float uvrect[4];
    float opts[4];
};

} // namespace

d3d::PipelineState* D3D12Backend::BlitPipeline(uint32_t target_format, bool blend) {
    // The format fills the low 32 bits and blend is bit 32, so format 87 with blending has the key
    // 0x100000057.
    const uint64_t key = uint64_t{target_format} | (blend ? uint64_t{1} << 32 : 0);
    if (auto found = m_blit_pipelines.find(key); found != m_blit_pipelines.end()) {
        return found->second.get();
    }
    uint64_t vs_key = 0, ps_key = 0;
    const ShaderBlobPtr vs = m_shaders.CompileHlsl(BLIT_HLSL, "vs", "vs_5_0", vs_key);
    const ShaderBlobPtr ps = m_shaders.CompileHlsl(BLIT_HLSL, "psmain", "ps_5_0", ps_key);
    d3d::Ref<d3d::PipelineState> pipeline;
    if (vs && ps) {
        d3d::GraphicsPipelineStateDesc desc;
        desc.rootSignature = m_root.get();
        desc.vs = {vs->code.data(), vs->code.size()};
        desc.ps = {ps->code.data(), ps->code.size()};
        desc.topologyType = d3d::PrimitiveTopologyType::Triangle;
        desc.numRenderTargets = 1;
        desc.rtvFormat = static_cast<d3d::Format>(target_format);
        if (blend) {
            // Premultiplied colour over the target; the target's alpha is kept.
            desc.blend.blendEnable = true;
            // With blending on but keepAlpha off, the shader returns alpha 1, the target's factor
            // becomes 0 and the source simply replaces the colour.
            desc.blend.srcBlend = d3d::Blend::One;
            desc.blend.destBlend = d3d::Blend::InvSrcAlpha;
            desc.blend.srcBlendAlpha = d3d::Blend::Zero;
            desc.blend.destBlendAlpha = d3d::Blend::One;
        }
        if (d3d::Failed(m_device->CreateGraphicsPipelineState(desc, pipeline))) {
            pipeline.reset();
        }
    }
    if (!pipeline) {
        LOG_FIRST_FEW(4, 3, "d3d12: the blit pipeline could not be made");
    }
    // A failed pipeline is stored as null too, so later calls return null at once and do not
    // compile again.
    m_blit_pipelines[key] = pipeline;
    return pipeline.get();
}

void D3D12Backend::DrawFullScreenTriangle(d3d::PipelineState& pipeline, uint64_t constants,
                                          uint32_t first_view, uint32_t sampler) {
    m_list->SetPipelineState(pipeline);
    // Root parameters 0 and 1 get the same address; the blit shader itself declares only the
    // buffer at b1.
    m_list->SetGraphicsRootConstantBufferView(0, constants);
    m_list->SetGraphicsRootConstantBufferView(1, constants);
    m_list->SetGraphicsRootDescriptorTable(2,
                                           {m_view_heap->GetGPUDescriptorHandleForHeapStart().ptr +
                                            uint64_t{first_view} * m_increments[0]});
    // UINT32_MAX asks for the default sampler group; any other value is a group index in the
    // sampler heap.
    const uint32_t group = sampler == UINT32_MAX ? DefaultSamplerGroup() : sampler;
    m_list->SetGraphicsRootDescriptorTable(
        3, {m_sampler_heap->GetGPUDescriptorHandleForHeapStart().ptr +
            uint64_t{group} * m_increments[1]});
    m_list->IASetPrimitiveTopology(d3d::PrimitiveTopology::TriangleList);
    m_list->DrawInstanced(3, 1, 0, 0);
}

void D3D12Backend::DrawBlit(d3d::Resource& source, uint32_t view_format, const float uvrect[4],
                            const BlitOptions& options) {
    d3d::PipelineState* pipeline = BlitPipeline(options.targetFormat, options.blend);
    if (!pipeline) {
        return;
    }
    // The two views must be neighbours: the table starts at first, which becomes t0 for the
    // source, and first + 1 becomes t1 for the gamma table.
    const uint32_t first = TakeViews(2);
    const d3d::CpuDescriptorHandle heap = m_view_heap->GetCPUDescriptorHandleForHeapStart();
    d3d::ShaderResourceViewDesc view;
    view.format = static_cast<d3d::Format>(view_format);
    m_device->CreateShaderResourceView(&source, view,
                                       {heap.ptr + uint64_t{first} * m_increments[0]});
    // The table is read whole, so the gamma table must be readable even when it is not used.
    Transition(*m_lut, m_lut_state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    m_device->CreateShaderResourceView(m_lut.get(), {},
                                       {heap.ptr + uint64_t{first + 1} * m_increments[0]});
    const uint32_t sampler = DefaultSamplerGroup();
    UploadAllocation constants;
    // Constant buffer addresses must be 256-byte aligned, though only 32 bytes are filled. When no
    // upload space is left, the blit is dropped.
    if (!AllocateUpload(constants, 256, 256)) {
        return;
    }
    BlitConstants c{{uvrect[0], uvrect[1], uvrect[2], uvrect[3]},
                    {options.useLut ? 1.0f : 0.0f, options.keepAlpha ? 1.0f : 0.0f,
                     static_cast<float>(options.samplesPerAxis), options.brightness}};
    std::memcpy(constants.cpu, &c, sizeof c);
    DrawFullScreenTriangle(*pipeline, constants.gpu, first, sampler);
}

} // namespace gpu
