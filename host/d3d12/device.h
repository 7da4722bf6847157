#pragma once

// The device: makes every other object and writes descriptors. Creation checks that the
// adapter offers what the renderer needs (Vulkan 1.3 with dynamic rendering, synchronization2,
// timeline semaphores, push descriptors, null descriptors, geometry shaders, BC textures).

#include <cstdint>
#include <memory>
#include <string>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct DeviceCore;
class Adapter;
class CommandAllocator;
class CommandQueue;
class DescriptorHeap;
class Fence;
class GraphicsCommandList;
class PipelineState;
class Resource;
class RootSignature;

class Device {
public:
    explicit Device(std::shared_ptr<DeviceCore> core);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Result CreateCommandQueue(Ref<CommandQueue>& out);
    Result CreateCommandAllocator(Ref<CommandAllocator>& out);
    // The list is open (recording) on `allocator`.
    Result CreateCommandList(CommandAllocator& allocator, Ref<GraphicsCommandList>& out);
    Result CreateDescriptorHeap(DescriptorHeapType type, uint32_t count, bool shader_visible,
                                Ref<DescriptorHeap>& out);
    uint32_t GetDescriptorHandleIncrementSize(DescriptorHeapType type) const;
    Result CreateRootSignature(const RootSignatureDesc& desc, Ref<RootSignature>& out);
    Result CreateGraphicsPipelineState(const GraphicsPipelineStateDesc& desc,
                                       Ref<PipelineState>& out);
    Result CreateCommittedResource(HeapType heap, const ResourceDesc& desc, ResourceStates initial,
                                   const ClearValue* clear, Ref<Resource>& out);
    Result CreateFence(uint64_t initial, Ref<Fence>& out);

    void CreateRenderTargetView(Resource* resource, CpuDescriptorHandle at);
    void CreateDepthStencilView(Resource* resource, CpuDescriptorHandle at);
    // resource null: a null view, which samples as zero.
    void CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc& desc,
                                  CpuDescriptorHandle at);
    // The sampler replaces whatever the slot held; take it first if GPU work may still use it.
    Result CreateSampler(const SamplerDesc& desc, CpuDescriptorHandle at);

    // Placed footprints of subresources first .. first + count - 1: rows 256-byte aligned,
    // each subresource at a 512-byte aligned offset from base. Any output may be null.
    void GetCopyableFootprints(const ResourceDesc& desc, uint32_t first, uint32_t count,
                               uint64_t base, PlacedSubresourceFootprint* layouts, uint32_t* rows,
                               uint64_t* row_bytes, uint64_t* total) const;
    // FORMAT_SUPPORT1_* bits of a format for optimally tiled textures.
    uint32_t CheckFormatSupport(Format format) const;
    // Waits until the device is idle; false after timeout_ns.
    bool WaitIdle(uint64_t timeout_ns) const;

    const std::shared_ptr<DeviceCore>& Core() const { return m_core; }

private:
    std::shared_ptr<DeviceCore> m_core;
};

} // namespace host::d3d12
