#pragma once

// The graphics command list. Render targets are bound anywhere, as the platform allows; the
// list opens a rendering scope at the first draw and closes it at every barrier, copy or clear
// of its own, and before Close. Root constant buffers and tables are copied into the list at
// each draw, only the bindings whose contents changed; fixed state equal to the last recorded
// is not recorded again.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct ListImpl;
class CommandAllocator;
class DescriptorHeap;
class PipelineState;
class Resource;
class RootSignature;

class GraphicsCommandList {
public:
    explicit GraphicsCommandList(std::unique_ptr<ListImpl> impl);
    ~GraphicsCommandList();
    GraphicsCommandList(const GraphicsCommandList&) = delete;
    GraphicsCommandList& operator=(const GraphicsCommandList&) = delete;

    Result Close();
    // Starts recording anew into memory of `allocator`; every binding is forgotten.
    Result Reset(CommandAllocator& allocator, PipelineState* initial);

    // A transition of every subresource of `resource`.
    void ResourceBarrier(Resource& resource, ResourceStates before, ResourceStates after);

    void SetDescriptorHeaps(DescriptorHeap* views, DescriptorHeap* samplers);
    void SetGraphicsRootSignature(const RootSignature& root);
    void SetGraphicsRootConstantBufferView(uint32_t parameter, uint64_t address);
    void SetGraphicsRootDescriptorTable(uint32_t parameter, GpuDescriptorHandle first);
    void SetPipelineState(PipelineState& pipeline);

    void IASetPrimitiveTopology(PrimitiveTopology topology);
    void IASetVertexBuffers(uint32_t start_slot, uint32_t count, const VertexBufferView* views);
    void IASetIndexBuffer(const IndexBufferView* view);
    void RSSetViewports(uint32_t count, const Viewport* viewports);
    void RSSetScissorRects(uint32_t count, const Rect* rects);
    // rtv: null or one render-target view; dsv: null or a depth-stencil view.
    void OMSetRenderTargets(uint32_t count, const CpuDescriptorHandle* rtv,
                            const CpuDescriptorHandle* dsv);
    void OMSetBlendFactor(const float factor[4]);
    void OMSetStencilRef(uint32_t reference);

    void ClearRenderTargetView(CpuDescriptorHandle rtv, const float colour[4], uint32_t rect_count,
                               const Rect* rects);
    // flags: 1 depth, 2 stencil.
    void ClearDepthStencilView(CpuDescriptorHandle dsv, uint32_t flags, float depth,
                               uint8_t stencil, uint32_t rect_count, const Rect* rects);

    void DrawInstanced(uint32_t vertices, uint32_t instances, uint32_t first_vertex,
                       uint32_t first_instance);
    void DrawIndexedInstanced(uint32_t indices, uint32_t instances, uint32_t first_index,
                              int32_t base_vertex, uint32_t first_instance);

    // box: null for the whole source subresource or footprint.
    void CopyTextureRegion(const TextureCopyLocation& dst, uint32_t x, uint32_t y, uint32_t z,
                           const TextureCopyLocation& src, const Box* box);
    void CopyResource(Resource& dst, Resource& src);
    void CopyBufferRegion(Resource& dst, uint64_t dst_offset, Resource& src, uint64_t src_offset,
                          uint64_t bytes);

    ListImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<ListImpl> m_impl;
};

} // namespace host::d3d12
