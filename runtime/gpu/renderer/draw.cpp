/*
 * Turns one guest draw into recorded Direct3D 12 commands. Draw sends it down one of three paths:
 * a user picture, a recognised depth copy, or DrawGeometry, which converts vertices, binds
 * targets, resolves textures, picks shaders and pipeline, uploads constants and issues the call. A
 * stage that fails gives back a DropReason, which Draw counts and logs. m_bound_colour and
 * m_bound_depth carry the current targets from BindTargets to the later steps, so those steps are
 * valid only after it has returned true.
 */
#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/host_rect.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t RS_DEPTH_TEST = 143;
constexpr uint32_t RS_STENCIL_ENABLE = 144;
constexpr uint32_t M_BLEND_COLOUR = 0x34C;
constexpr uint32_t M_STENCIL_REF = 0x368;
constexpr uint32_t M_ZPASS_COUNT_ENABLE = 0x17CC;

// Topology 0 is points and 1 is lines, and any other value is drawn as triangles. The strip flag
// has no effect on points.
d3d::PrimitiveTopology HostTopology(const VertexInput& input) {
    switch (input.topology) {
    case 0:
        return d3d::PrimitiveTopology::PointList;
    case 1:
        return input.strip ? d3d::PrimitiveTopology::LineStrip : d3d::PrimitiveTopology::LineList;
    default:
        return input.strip ? d3d::PrimitiveTopology::TriangleStrip
                           : d3d::PrimitiveTopology::TriangleList;
    }
}

} // namespace

// The switch has no default, so a compiler can warn when a new reason is left out. The "?" is for
// values outside the enumeration.
const char* DropReasonText(DropReason reason) {
    switch (reason) {
    case DropReason::NotAssembled:
        return "not assembled";
    case DropReason::NoTarget:
        return "no target";
    case DropReason::Textures:
        return "textures";
    case DropReason::VertexShader:
        return "vertex shader";
    case DropReason::PixelShader:
        return "pixel shader";
    case DropReason::Pipeline:
        return "pipeline";
    }
    return "?";
}

// Entry point for a guest draw. The time spent is added to drawNs on all three paths, but not when
// the backend is not ready yet.
void D3D12Backend::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex,
                        uint32_t count, const uint16_t* indices) {
    if (!m_ready) {
        return;
    }
    const uint64_t began = PerfNowNs();
    ++m_counters.draws;
    if (Capturing()) {
        CaptureTargetPair(state.colourTarget.header, state.colourTarget.data);
    }
    if (primitive == USER_PICTURE_PRIMITIVE) {
        float rect[4];
        // For a picture, the index pointer carries a rectangle of four floats instead of indices.
        // That is 16 bytes, or 8 indices of 16 bits, hence the test on count. With fewer,
        // DrawPicture gets null.
        const bool has_rect = indices && count >= 8;
        if (has_rect) {
            // Copied rather than read through a float pointer, since the source is only known to
            // be aligned for 16-bit values.
            std::memcpy(rect, indices, sizeof rect);
        }
        DrawPicture(state, start_vertex, has_rect ? rect : nullptr);
    } else if (!CopyDepthIfRecognised(state)) {
        if (const std::optional<DropReason> dropped =
                DrawGeometry(state, primitive, start_vertex, count, indices)) {
            ++m_counters.dropped[static_cast<size_t>(*dropped)];
            LogDroppedDraw(state, primitive, count, *dropped);
        }
    }
    m_counters.drawNs += PerfNowNs() - began;
}

// Returns nothing when the draw went through, or the reason it was dropped. A draw that IssueDraw
// skips for lack of upload space has no reason of its own and shows only as a missing drawCalls
// count.
std::optional<DropReason> D3D12Backend::DrawGeometry(const DeviceState& state, uint32_t primitive,
                                                     uint32_t start_vertex, uint32_t count,
                                                     const uint16_t* indices) {
    VertexInput& input = m_vertex_input;
    uint64_t at = PerfNowNs();
    const bool assembled =
        ConvertVerticesOnCpu(state, primitive, start_vertex, count, indices, input);
    m_counters.assemblyNs += PerfNowNs() - at;
    if (!assembled) {
        return DropReason::NotAssembled;
    }
    m_counters.vertices += input.vertexCount;
    // No converted vertices means that the guest's data could be used as it is.
    if (input.convertedVertices.empty()) {
        ++m_counters.rawDraws;
    }
    // Checked before this draw binds its targets or takes upload space, so that the submit here
    // does not fall in the middle of its own bindings.
    if (CurrentSlot().UploadUsed() > UPLOAD_GUARD_BYTES) {
        ++m_counters.uploadGuardWaits;
        SubmitAndWait();
    }
    // The first binding gives ResolveStageTexture the records being drawn to, so that it can tell
    // when a stage samples one of them.
    if (!BindTargets(state)) {
        return DropReason::NoTarget;
    }
    DrawShaders shaders;
    m_shaders.SelectVertexShader(state, input, count, shaders);

    at = PerfNowNs();
    TargetRecord* colour = m_bound_colour;
    TargetRecord* depth = m_bound_depth;
    StageBindings bindings;
    for (uint32_t s = 0; s < 4; ++s) {
        ResolveStageTexture(s, state, colour, depth, bindings);
    }
    m_counters.textureNs += PerfNowNs() - at;
    // Resolving may have used the targets as copy sources or bound others.
    if (!BindTargets(state)) {
        return DropReason::Textures;
    }
    // Comes after the textures because the choice depends on what each stage resolved to. The
    // vertex shader needs only the input and was picked earlier. Both results are tested after
    // this call.
    m_shaders.SelectPixelShader(state, input, bindings.stageTextures, shaders);
    if (!shaders.vs) {
        return DropReason::VertexShader;
    }
    if (!shaders.ps) {
        return DropReason::PixelShader;
    }
    PipelineKey key;
    // The key takes in both shaders' blob keys, so neither stage may be missing by now.
    MakePipelineKey(state, input, shaders.vsBlobKey, shaders.psBlobKey, key);
    d3d::PipelineState* pipeline = MakePipeline(key, shaders.vs.get(), shaders.ps.get());
    if (!pipeline) {
        return DropReason::Pipeline;
    }
    m_list->SetPipelineState(*pipeline);

    uint32_t surface_width = 0, surface_height = 0;
    // The guest surface measured here must be the one whose record is used for scaling: colour
    // when it is bound, otherwise depth. FillDrawConstants gets its record by the same rule.
    SurfaceSize(m_bound_colour ? state.colourTarget : state.depthTarget, surface_width,
                surface_height);
    DrawConstants dc;
    FillDrawConstants(state, shaders, key, bindings, surface_width, surface_height,
                      m_bound_colour ? m_bound_colour : m_bound_depth, dc);
    BindDrawConstants(state, dc);
    if (Capturing()) {
        LogCapturedDraw(state, primitive, count, key, dc.pc[0].data(), bindings);
        LogCapturedDrawInputs(state, input, count, dc.pc[0].data());
        DumpDrawShaders(state, input, shaders, bindings);
    }
    BindTexturesAndSamplers(state, input, bindings);
    SetDrawViewportAndScissor(state, surface_width, surface_height);
    // The guest packs the colour as ARGB and the host wants RGBA floats: 0x80FF0000 becomes 1, 0,
    // 0, 0.502.
    const uint32_t blend = state.Method(M_BLEND_COLOUR);
    const float factor[4] = {static_cast<float>((blend >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((blend >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(blend & 0xFF) / 255.0f,
                             static_cast<float>(blend >> 24) / 255.0f};
    m_list->OMSetBlendFactor(factor);
    m_list->OMSetStencilRef(state.Method(M_STENCIL_REF) & 0xFF);

    // Begin and end enclose just the draw itself. IssueDraw can return early, and the query is
    // still closed.
    const int32_t query = BeginOcclusionQuery(state.Method(M_ZPASS_COUNT_ENABLE));
    IssueDraw(input);
    EndOcclusionQuery(query);
    return std::nullopt;
}

// Finds or makes the records for the draw's targets, puts them in a writable state and binds them
// if they changed. Returns false only when neither target is available. DrawGeometry calls it
// twice, so it must be cheap and harmless to repeat.
bool D3D12Backend::BindTargets(const DeviceState& state) {
    TargetRecord* colour = FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
    TargetRecord* depth = nullptr;
    // Depth is looked up only when the depth or stencil test is on. A depth target whose host size
    // differs from the colour target's is left out, and the draw goes on with colour alone.
    if (state.renderStates[RS_DEPTH_TEST] != 0 || state.renderStates[RS_STENCIL_ENABLE] != 0) {
        depth = FindOrMakeTarget(state.depthTarget, TARGET_DEPTH);
        if (depth && colour &&
            (depth->hostWidth != colour->hostWidth || depth->hostHeight != colour->hostHeight)) {
            depth = nullptr;
        }
    }
    if (!colour && !depth) {
        return false;
    }
    if (colour) {
        // Pixels the CPU wrote since are brought in before the transition, so that whatever state
        // the upload leaves behind, the target ends up as a render target.
        if (CpuWroteOverTarget(*colour)) {
            UploadCpuPixels(*colour, state.colourTarget);
        }
        Transition(*colour->resource, colour->state, d3d::RESOURCE_STATE_RENDER_TARGET);
        colour->drawnByGpu = true;
    }
    if (depth) {
        Transition(*depth->resource, depth->state, d3d::RESOURCE_STATE_DEPTH_WRITE);
        depth->drawnByGpu = true;
    }
    // The transitions above run every time, since a texture copy may have changed the state of a
    // target that is still bound. Only the binding itself is skipped when both records are the
    // same.
    if (colour != m_bound_colour || depth != m_bound_depth) {
        const d3d::CpuDescriptorHandle rtv =
            colour ? ColourView(*colour) : d3d::CpuDescriptorHandle{};
        const d3d::CpuDescriptorHandle dsv = depth ? DepthView(*depth) : d3d::CpuDescriptorHandle{};
        m_list->OMSetRenderTargets(colour ? 1 : 0, colour ? &rtv : nullptr, depth ? &dsv : nullptr);
        m_bound_colour = colour;
        m_bound_depth = depth;
    }
    return true;
}

// Uploads the guest's vertex constants and the filled-in DrawConstants, and binds them at root
// indices 0 and 1. Both allocations come before any copy, so m_reuse keeps its bytes and address
// as a matching pair when one of them fails.
void D3D12Backend::BindDrawConstants(const DeviceState& state, const DrawConstants& dc) {
    // Both asserts keep the memcmp and memcpy calls below inside the two arrays.
    static_assert(sizeof state.vertexConstants == VERTEX_CONSTANT_BYTES);
    static_assert(sizeof m_reuse.vertexConstants == VERTEX_CONSTANT_BYTES);
    // Vertex constants the previous draw uploaded are bound again as they are.
    const bool same_vertex_constants =
        m_reuse.vertexConstantsGpu != 0 &&
        std::memcmp(m_reuse.vertexConstants.data(), state.vertexConstants.data(),
                    VERTEX_CONSTANT_BYTES) == 0;
    UploadAllocation vc, d;
    // Direct3D 12 wants constant buffer addresses to be multiples of 256.
    if (!same_vertex_constants && !AllocateUpload(vc, VERTEX_CONSTANT_BYTES, 256)) {
        return;
    }
    if (!AllocateUpload(d, sizeof dc, 256)) {
        return;
    }
    if (!same_vertex_constants) {
        std::memcpy(vc.cpu, state.vertexConstants.data(), VERTEX_CONSTANT_BYTES);
        std::memcpy(m_reuse.vertexConstants.data(), state.vertexConstants.data(),
                    VERTEX_CONSTANT_BYTES);
        m_reuse.vertexConstantsGpu = vc.gpu;
    }
    // Set again every draw: other passes bind constants of their own; the list writes only a
    // binding whose buffer changed.
    m_list->SetGraphicsRootConstantBufferView(0, m_reuse.vertexConstantsGpu);
    std::memcpy(d.cpu, &dc, sizeof dc);
    m_list->SetGraphicsRootConstantBufferView(1, d.gpu);
}

// Needs at least one bound target, as the depth record is read when there is no colour record.
void D3D12Backend::SetDrawViewportAndScissor(const DeviceState& state, uint32_t surface_width,
                                             uint32_t surface_height) {
    const TargetRecord& target = m_bound_colour ? *m_bound_colour : *m_bound_depth;
    // The console's viewport transform is in the shaders; the host viewport is the target.
    const d3d::Viewport viewport{
        0, 0, static_cast<float>(target.hostWidth), static_cast<float>(target.hostHeight), 0, 1};
    m_list->RSSetViewports(1, &viewport);
    const Viewport& v = state.viewport;
    // Direct3D 12 has no switch to turn the scissor off, so a rectangle is set for each draw. It
    // starts as the guest viewport scaled to host pixels, which keeps the draw inside that
    // viewport even though the host viewport covers the whole target.
    d3d::Rect scissor =
        ScaleToHost(static_cast<int32_t>(v.x), static_cast<int32_t>(v.y),
                    static_cast<int32_t>(v.x + v.width), static_cast<int32_t>(v.y + v.height),
                    surface_width, surface_height, target.hostWidth, target.hostHeight);
    // Only the first guest scissor rectangle is used, and it can only narrow the viewport's
    // rectangle.
    if (state.scissorCount != 0) {
        const ScissorRect& s = state.scissorRects[0];
        const d3d::Rect r = ScaleToHost(s.x1, s.y1, s.x2, s.y2, surface_width, surface_height,
                                        target.hostWidth, target.hostHeight);
        scissor = Intersect(scissor, r);
    }
    m_list->RSSetScissorRects(1, &scissor);
}

// Copies vertices and indices to upload memory and records the draw. input.bufferCount must not be
// above 16, the size of views.
void D3D12Backend::IssueDraw(const VertexInput& input) {
    d3d::VertexBufferView views[16];
    // A lone stream lands on a whole number of its vertices from the upload buffer's start and is
    // bound from there, so that the draws of a frame bind one buffer once and the first vertex
    // says where each one's vertices are.
    const bool placed =
        input.bufferCount == 1 && input.buffers[0].stride != 0 && input.buffers[0].stride % 4 == 0;
    uint32_t first_vertex = 0;
    for (uint32_t i = 0; i < input.bufferCount; ++i) {
        const VertexBufferView& b = input.buffers[i];
        UploadAllocation space;
        if (!AllocateUpload(space, b.size, placed ? b.stride : 16)) {
            LOG_FIRST_FEW(4, 1, "d3d12: no upload space for %u vertex bytes: the draw is skipped",
                          b.size);
            return;
        }
        std::memcpy(space.cpu, b.address, b.size);
        if (placed) {
            // With a stride of 24 and an offset of 4800 the first vertex is 200, and the view
            // starts 4800 bytes earlier, at the buffer's own start. The offset divides evenly
            // because the stride was the alignment asked for.
            first_vertex = static_cast<uint32_t>(space.offset / b.stride);
            views[i] = {space.gpu - space.offset,
                        static_cast<uint32_t>(space.buffer->GetDesc().width), b.stride};
        } else {
            views[i] = {space.gpu, b.size, b.stride};
        }
    }
    if (input.bufferCount) {
        m_list->IASetVertexBuffers(0, input.bufferCount, views);
    }
    m_list->IASetPrimitiveTopology(HostTopology(input));
    if (input.indexCount == 0) {
        m_list->DrawInstanced(input.drawVertexCount, 1, first_vertex, 0);
        ++m_counters.drawCalls;
        return;
    }
    // Widened to 64 bits before multiplying, as a large count of 4-byte indices would not fit in
    // 32.
    const uint64_t bytes = uint64_t{input.indexCount} * (input.indices16 ? 2 : 4);
    UploadAllocation space;
    if (!AllocateUpload(space, bytes, 4)) {
        LOG_FIRST_FEW(4, 1, "d3d12: no upload space for %llu index bytes: the draw is skipped",
                      static_cast<unsigned long long>(bytes));
        return;
    }
    std::memcpy(space.cpu, input.indexData, bytes);
    const d3d::IndexBufferView view{space.gpu, static_cast<uint32_t>(bytes),
                                    input.indices16 ? d3d::FORMAT_R16_UINT : d3d::FORMAT_R32_UINT};
    m_list->IASetIndexBuffer(&view);
    // The first vertex is added to the base vertex, so the index values are copied without being
    // rewritten.
    m_list->DrawIndexedInstanced(input.indexCount, 1, 0,
                                 input.baseVertex + static_cast<int32_t>(first_vertex), 0);
    ++m_counters.drawCalls;
}

void D3D12Backend::LogDroppedDraw(const DeviceState& state, uint32_t primitive, uint32_t count,
                                  DropReason reason) {
    // Outside a running capture a dropped draw leaves only its count in m_counters.dropped.
    if (!m_capture.Running()) {
        return;
    }
    std::fprintf(m_capture.Text(), "%04u dropped draw rt %08X prim %u count %u vs %08X: %s\r\n",
                 m_capture.TakeEvent(), state.colourTarget.data, primitive, count,
                 state.vertexShaderHandle, DropReasonText(reason));
}

} // namespace gpu
