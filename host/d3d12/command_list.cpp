/*
 * Turns D3D12-style calls into Vulkan commands, with a new command buffer for each recording. A
 * set call either records at once if its value changed, or stores the value and marks it dirty;
 * FlushDraw then starts rendering and brings pipeline, vertex buffers and descriptors up to date
 * before a draw. Copies, clears and barriers end rendering first, and the next draw starts it
 * again. Reset opens a recording and Close ends it. Image layouts are tracked in the resources
 * while recording, so lists must run in the order they were recorded.
 */
#include "host/d3d12/command_list.h"

#include <algorithm>
#include <cstring>

#include "host/d3d12/command_allocator.h"
#include "host/d3d12/descriptor_heap.h"
#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/pipeline_state.h"
#include "host/d3d12/resource.h"
#include "host/d3d12/root_signature.h"

namespace host::d3d12 {

uint32_t BindingOf(DescriptorRangeType type, uint32_t reg);

// Moves the whole image, with its mips and layers, to one layout. A buffer, or an image already in
// that layout, records nothing. Call it outside rendering, since Vulkan allows no layout change of
// this kind inside.
void ImageBarrier(VkCommandBuffer cmd, ResourceImpl& r, VkImageLayout layout) {
    if (!r.image || r.layout == layout) {
        return;
    }
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    // The old layout comes from the resource's own record, because Vulkan needs the true one to
    // keep the contents. From UNDEFINED the contents may be discarded.
    barrier.oldLayout = r.layout;
    barrier.newLayout = layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = r.image;
    barrier.subresourceRange = {r.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
    // Later barriers, copies and attachments read this value, so it has to follow each recorded
    // change.
    r.layout = layout;
}

namespace {

// Makes earlier writes visible to later commands and to the CPU. The host stage and host read are
// what let mapped memory be read after a copy, once the GPU has finished.
void MemoryBarrier(VkCommandBuffer cmd) {
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstAccessMask =
        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

VkExtent2D ExtentOf(const ResourceImpl& r) {
    return {static_cast<uint32_t>(r.desc.width), r.desc.height};
}

// Splits a D3D12 subresource number into mip and array layer: with 4 levels, subresource 6 is mip
// 6 % 4 = 2 of layer 6 / 4 = 1. The result covers one layer. A level count of 0 is taken as 1,
// which also keeps the division valid.
VkImageSubresourceLayers LayersOf(const ResourceImpl& r, uint32_t subresource) {
    const uint32_t levels = std::max<uint32_t>(r.desc.mipLevels, 1);
    VkImageAspectFlags aspect = r.aspect;
    if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
        aspect = VK_IMAGE_ASPECT_DEPTH_BIT; // copies of depth-stencil images move the depth
    }
    return {aspect, subresource % levels, subresource / levels, 1};
}

// Halves each side per mip but never below 1: a 16 x 4 image at mip 3 is 2 x 1. Depth shrinks only
// for volumes; for other images depthOrArraySize counts layers, which stay the same at each mip.
VkExtent3D MipExtent(const ResourceImpl& r, uint32_t mip) {
    const bool volume = r.desc.dimension == ResourceDimension::Texture3D;
    return {std::max<uint32_t>(static_cast<uint32_t>(r.desc.width >> mip), 1),
            std::max<uint32_t>(r.desc.height >> mip, 1),
            volume ? std::max<uint32_t>(r.desc.depthOrArraySize >> mip, 1) : 1u};
}

// A buffer copy region for a placed footprint.
VkBufferImageCopy FootprintRegion(const PlacedSubresourceFootprint& p) {
    VkBufferImageCopy region{};
    region.bufferOffset = p.offset;
    const uint32_t unit = FormatBytes(p.footprint.format);
    const bool blocks = IsBlockCompressed(p.footprint.format);
    // Vulkan wants the row length in texels, while the footprint gives it in bytes. With 4 bytes
    // per texel a pitch of 256 is 64 texels; with 8-byte blocks a pitch of 512 is 64 blocks, so
    // 256 texels. A unit of 0 gives 0, which Vulkan reads as tightly packed rows.
    region.bufferRowLength = unit ? p.footprint.rowPitch / unit * (blocks ? 4 : 1) : 0;
    region.bufferImageHeight = p.footprint.height;
    return region;
}

} // namespace

ListImpl::~ListImpl() {
    if (fallbackSampler) {
        vkDestroySampler(core->device, fallbackSampler, nullptr);
    }
}

// Finds the buffer that holds a GPU address and the offset inside it, and remembers the last hit,
// since successive bindings often fall in the same buffer. For a base of 0x1000 and a width of
// 0x200, address 0x1180 gives offset 0x180. Returns null if the device finds no buffer.
ResourceImpl* ListImpl::BufferAt(uint64_t address, uint64_t& offset) {
    // The counter is read before the lookup. If buffers change in between, the entry carries the
    // older count and the next call looks again.
    const uint64_t changes = core->bufferChanges.load(std::memory_order_acquire);
    // The order of the tests matters: the count is compared before the buffer is touched, so an
    // entry from before a change is not followed.
    const FoundBuffer& last = lastBuffer;
    if (last.buffer && last.changes == changes && address >= last.base &&
        address - last.base < last.buffer->desc.width) {
        offset = address - last.base;
        return last.buffer;
    }
    ResourceImpl* buffer = core->BufferAt(address, offset);
    // The address less the offset is the buffer's base. A failed lookup is stored with a null
    // buffer, which the test above does not accept as a hit.
    lastBuffer = {buffer, address - offset, changes};
    return buffer;
}

// May be called at any time while recording; it does nothing when rendering is not active. Vulkan
// forbids copies and layout changes inside rendering, so the methods that record those call this
// first.
void ListImpl::EndRendering() {
    if (rendering) {
        vkCmdEndRendering(cmd);
        rendering = false;
    }
}

// Gives an image that has not been used yet the layout of its initial state. It may record a
// barrier, so it has to run before rendering starts.
void ListImpl::Prepare(ResourceImpl& r) {
    if (r.image && r.layout == VK_IMAGE_LAYOUT_UNDEFINED) {
        ImageBarrier(cmd, r, r.LayoutOf(r.initialState));
    }
}

// Starts rendering to the given targets, either of which may be null. Returns false and records
// nothing when neither has both a resource and a view. Rendering must not be active already.
bool ListImpl::BeginRendering(const DescriptorSlot* colour, const DescriptorSlot* depth) {
    if (colour && colour->resource) {
        Prepare(*colour->resource);
    }
    if (depth && depth->resource) {
        Prepare(*depth->resource);
    }
    VkRenderingAttachmentInfo colour_info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo depth_info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.layerCount = 1;
    // UINT32_MAX stands for no attachment yet. Each attachment then shrinks the area to the part
    // they share: 1024 x 1024 colour with 1280 x 720 depth gives 1024 x 720.
    VkExtent2D area{UINT32_MAX, UINT32_MAX};
    if (colour && colour->resource && colour->view) {
        colour_info.imageView = colour->view;
        // Read after Prepare, which may just have changed the layout.
        colour_info.imageLayout = colour->resource->layout;
        // Rendering is broken off and resumed around copies, clears and barriers, so earlier
        // contents must be loaded and the results stored each time.
        colour_info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colour_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour_info;
        const VkExtent2D e = ExtentOf(*colour->resource);
        area = {std::min(area.width, e.width), std::min(area.height, e.height)};
    }
    if (depth && depth->resource && depth->view) {
        depth_info.imageView = depth->view;
        depth_info.imageLayout = depth->resource->layout;
        depth_info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.pDepthAttachment = &depth_info;
        info.pStencilAttachment = &depth_info;
        const VkExtent2D e = ExtentOf(*depth->resource);
        area = {std::min(area.width, e.width), std::min(area.height, e.height)};
    }
    if (area.width == UINT32_MAX) {
        return false;
    }
    info.renderArea.extent = area;
    vkCmdBeginRendering(cmd, &info);
    rendering = true;
    return true;
}

// Marks each root parameter dirty and empties the record of pushed contents, so that the next draw
// pushes its bindings again even where the handles are equal. Needed when the pipeline layout
// changes, as earlier pushes may not hold for the new one.
void ListImpl::ForgetDescriptors() {
    dirtyParameters = ~0u;
    for (Pushed& p : pushed) {
        p = {};
    }
}

namespace {

constexpr uint32_t MAX_DRAW_WRITES = 64;

// The writes of one draw, on the stack: at most one per binding of the push set.
struct DrawWrites {
    VkWriteDescriptorSet writes[MAX_DRAW_WRITES];
    VkDescriptorBufferInfo buffers[MAX_DRAW_WRITES];
    VkDescriptorImageInfo images[MAX_DRAW_WRITES];
    uint32_t count = 0;

    // Records a write unless the binding already holds these contents.
    bool Changed(ListImpl& l, uint32_t binding, uint64_t handle, uint64_t offset, uint64_t range) {
        // Tested before the record is updated, so that pushed does not name contents for which
        // there was no room.
        if (count == MAX_DRAW_WRITES) {
            return false;
        }
        // Bindings beyond the tracked range have no record and are written each time. A zero
        // handle is also written each time.
        if (binding < ListImpl::PUSHED_BINDINGS) {
            ListImpl::Pushed& p = l.pushed[binding];
            if (p.handle == handle && p.offset == offset && p.range == range && handle != 0) {
                return false;
            }
            // The record is changed here, before the write exists, so a caller that gets true must
            // go on to call Buffer or Image for the same binding.
            p = {handle, offset, range};
        }
        return true;
    }
    void Buffer(uint32_t binding, const VkDescriptorBufferInfo& info) {
        buffers[count] = info;
        // The set is left null because a push ignores it; the binding alone names the target.
        writes[count] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[count].dstBinding = binding;
        writes[count].descriptorCount = 1;
        writes[count].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[count].pBufferInfo = &buffers[count];
        ++count;
    }
    void Image(uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo& info) {
        images[count] = info;
        writes[count] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[count].dstBinding = binding;
        writes[count].descriptorCount = 1;
        writes[count].descriptorType = type;
        writes[count].pImageInfo = &images[count];
        ++count;
    }
};

} // namespace

// Records what has changed since the last draw. Rendering comes first because BeginRendering may
// need layout barriers. It may remain inactive if no target is bound, and the draw methods check
// for that afterwards.
void ListImpl::FlushDraw() {
    if (!rendering) {
        BeginRendering(hasRtv ? &rtv : nullptr, hasDsv ? &dsv : nullptr);
    }
    if (pipelineDirty && pipeline) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
        pipelineDirty = false;
    }
    // Slots from 0 to vertexCount - 1 are bound in one call, with their strides. If the pipeline
    // takes no vertex input the dirty flag stays set, so the buffers are bound once a pipeline
    // that reads them is in use.
    if (pipelineHasVertexInput && vertexBuffersDirty && vertexCount > 0) {
        vkCmdBindVertexBuffers2(cmd, 0, vertexCount, vertexBuffers, vertexOffsets, vertexSizes,
                                vertexStrides);
        vertexBuffersDirty = false;
    }
    if (dirtyParameters == 0 || !root) {
        return;
    }
    DrawWrites w;
    const auto& parameters = root->desc.parameters;
    // The list keeps 8 root parameters, and the set methods ignore higher numbers. Bit i of
    // dirtyParameters belongs to parameter i.
    for (size_t i = 0; i < parameters.size() && i < 8; ++i) {
        if ((dirtyParameters & (1u << i)) == 0) {
            continue;
        }
        const RootParameter& p = parameters[i];
        // A root constant buffer uses its register number directly as the binding, while table
        // entries go through BindingOf. A parameter without a buffer is skipped and leaves its
        // binding as it was.
        if (p.type == RootParameterType::Cbv) {
            const Cbv& c = cbv[i];
            if (c.buffer && w.Changed(*this, p.shaderRegister, reinterpret_cast<uint64_t>(c.buffer),
                                      c.offset, c.range)) {
                w.Buffer(p.shaderRegister, {c.buffer, c.offset, c.range});
            }
            continue;
        }
        if (tables[i] == 0) {
            continue;
        }
        const bool samplers = p.rangeType == DescriptorRangeType::Sampler;
        // One lookup serves the whole table if its slots can be had as an array. If not, each slot
        // is looked up by its own handle: entry d lies d times DESCRIPTOR_INCREMENT after the
        // first.
        DescriptorSlot* slots = SlotsAt(tables[i], p.numDescriptors);
        for (uint32_t d = 0; d < p.numDescriptors; ++d) {
            DescriptorSlot* slot =
                slots ? slots + d : SlotAt(*core, tables[i] + uint64_t{d} * DESCRIPTOR_INCREMENT);
            VkDescriptorImageInfo image{};
            if (samplers) {
                if (slot && slot->sampler) {
                    image.sampler = slot->sampler->sampler;
                } else {
                    // Made at the first empty sampler slot and then kept for the life of the list,
                    // since Vulkan has no null sampler to push here.
                    if (!fallbackSampler) {
                        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
                        vkCreateSampler(core->device, &info, nullptr, &fallbackSampler);
                    }
                    image.sampler = fallbackSampler;
                }
            } else if (slot && slot->resource && slot->view) {
                image.imageView = slot->view;
                // The descriptor has to name the layout the image is in when the draw runs. An
                // image that is not in GENERAL must therefore have been moved to the shader-read
                // layout by a barrier before the draw.
                image.imageLayout = slot->resource->layout == VK_IMAGE_LAYOUT_GENERAL
                                        ? VK_IMAGE_LAYOUT_GENERAL
                                        : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            }
            const uint32_t binding = BindingOf(p.rangeType, p.baseShaderRegister + d);
            // A null view is pushed as such every time it is set: it has no handle to compare.
            const uint64_t handle = samplers ? reinterpret_cast<uint64_t>(image.sampler)
                                             : reinterpret_cast<uint64_t>(image.imageView);
            // The layout is compared along with the handle, so the same view in a new layout is
            // pushed again.
            if (w.Changed(*this, binding, handle, image.imageLayout, 0)) {
                w.Image(binding,
                        samplers ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                        image);
            }
        }
    }
    // Heap slots were read just now. If a slot is rewritten later, the list sees it only after its
    // table or the root signature is set again.
    dirtyParameters = 0;
    // Only changed bindings are sent. The others keep what earlier pushes gave them, which is why
    // the pushed record must match what was really recorded.
    if (w.count > 0) {
        core->pushDescriptorSet(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, root->layout, 0, w.count,
                                w.writes);
    }
}

// Gives the command buffer only after Close, and a null handle while the list is still recording.
VkCommandBuffer ClosedBuffer(GraphicsCommandList& list) {
    return list.Impl().closed ? list.Impl().cmd : VK_NULL_HANDLE;
}

// Lets other code add its own commands to an open list. Rendering is ended first so that copies
// and barriers are allowed; the next draw starts it again. A closed list gives a null handle.
VkCommandBuffer RecordingBuffer(GraphicsCommandList& list) {
    ListImpl& l = list.Impl();
    if (l.closed) {
        return VK_NULL_HANDLE;
    }
    l.EndRendering();
    return l.cmd;
}

GraphicsCommandList::GraphicsCommandList(std::unique_ptr<ListImpl> impl)
    : m_impl(std::move(impl)) {}
GraphicsCommandList::~GraphicsCommandList() = default;

// Closing twice fails. The list counts as closed even if Vulkan reports an error at the end, so it
// can still be reset.
Result GraphicsCommandList::Close() {
    ListImpl& l = *m_impl;
    if (l.closed) {
        return E_FAIL;
    }
    l.EndRendering();
    l.closed = true;
    return vkEndCommandBuffer(l.cmd) == VK_SUCCESS ? S_OK : E_FAIL;
}

// Starts a new recording in the next buffer of the allocator. The list must be closed, which means
// a newly made ListImpl has to start out closed too. If no buffer can be had or begun, the list
// stays closed with its former state.
Result GraphicsCommandList::Reset(CommandAllocator& allocator, PipelineState* initial) {
    ListImpl& l = *m_impl;
    if (!l.closed) {
        return E_FAIL;
    }
    allocator.Impl().memory.Claim();
    const VkCommandBuffer cmd = NextBuffer(allocator.Impl());
    if (!cmd) {
        return E_OUTOFMEMORY;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording is submitted at most once before the list is reset and records anew.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS) {
        return E_FAIL;
    }
    // Every binding is forgotten; the fallback sampler stays with the list.
    const VkSampler keep = l.fallbackSampler;
    std::shared_ptr<DeviceCore> core = l.core;
    l.fallbackSampler = VK_NULL_HANDLE;
    // A new Vulkan command buffer starts with no state set. The records of what was last set must
    // be blank as well, or the set methods would skip commands the new buffer needs. The device
    // core and the sampler are carried across by hand, as this assignment would lose them.
    l = ListImpl{};
    l.core = std::move(core);
    l.fallbackSampler = keep;
    l.cmd = cmd;
    l.closed = false;
    if (initial) {
        SetPipelineState(*initial);
    }
    return S_OK;
}

// The state before is ignored: the resource's tracked layout serves instead. Buffers have no
// layout, so they get a general memory barrier.
void GraphicsCommandList::ResourceBarrier(Resource& resource, ResourceStates,
                                          ResourceStates after) {
    ListImpl& l = *m_impl;
    l.EndRendering();
    ResourceImpl& r = resource.Impl();
    if (r.image) {
        ImageBarrier(l.cmd, r, r.LayoutOf(after));
    } else {
        MemoryBarrier(l.cmd);
    }
}

void GraphicsCommandList::SetDescriptorHeaps(DescriptorHeap*, DescriptorHeap*) {
    // Tables name heaps by their handles; nothing to bind.
}

void GraphicsCommandList::SetGraphicsRootSignature(const RootSignature& root) {
    ListImpl& l = *m_impl;
    if (l.root != root.Impl()) {
        l.root = root.Impl();
        l.ForgetDescriptors();
    }
    // Setting the same root signature again only has the parameters checked again; bindings whose
    // contents have not changed are still not pushed.
    l.dirtyParameters = ~0u;
}

// Turns the address into a buffer and offset at once, but leaves the push to FlushDraw. An address
// in no known buffer leaves the entry empty.
void GraphicsCommandList::SetGraphicsRootConstantBufferView(uint32_t parameter, uint64_t address) {
    ListImpl& l = *m_impl;
    if (parameter >= 8) {
        return;
    }
    uint64_t offset = 0;
    ResourceImpl* buffer = l.BufferAt(address, offset);
    l.cbv[parameter] = {};
    if (buffer) {
        // The call gives no size, so the range runs to the end of the buffer, capped at the device
        // limit. With a limit of 65536 and a 1 MiB buffer, offset 0 gets 65536 bytes, and an
        // offset 256 bytes before the end gets 256.
        const uint64_t left = buffer->desc.width - offset;
        l.cbv[parameter] = {
            buffer->buffer, offset,
            std::min<uint64_t>(left, l.core->properties.limits.maxUniformBufferRange)};
    }
    l.dirtyParameters |= 1u << parameter;
}

// Stores only the handle. The slots behind it are read at the next draw, so descriptors may still
// be written between this call and that draw.
void GraphicsCommandList::SetGraphicsRootDescriptorTable(uint32_t parameter,
                                                         GpuDescriptorHandle first) {
    if (parameter < 8) {
        m_impl->tables[parameter] = first.ptr;
        m_impl->dirtyParameters |= 1u << parameter;
    }
}

// Only a pointer is kept and binding waits for the next draw, so the pipeline has to stay alive at
// least until then. Setting the current pipeline again does nothing.
void GraphicsCommandList::SetPipelineState(PipelineState& pipeline) {
    ListImpl& l = *m_impl;
    if (l.pipeline == &pipeline.Impl()) {
        return;
    }
    l.pipeline = &pipeline.Impl();
    l.pipelineDirty = true;
    // The vertex buffers are bound again along with each new pipeline.
    l.vertexBuffersDirty = true;
    l.pipelineHasVertexInput = pipeline.Impl().hasVertexInput;
}

void GraphicsCommandList::IASetPrimitiveTopology(PrimitiveTopology topology) {
    VkPrimitiveTopology t = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    switch (topology) {
    case PrimitiveTopology::PointList:
        t = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        break;
    case PrimitiveTopology::LineList:
        t = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        break;
    case PrimitiveTopology::LineStrip:
        t = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        break;
    case PrimitiveTopology::TriangleStrip:
        t = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        break;
    case PrimitiveTopology::TriangleList:
        break;
    }
    ListImpl::Recorded& r = m_impl->recorded;
    // The flag tells whether a value was recorded at all in this command buffer; without it, a
    // first value equal to the default would be skipped. The viewport, scissor, blend and stencil
    // records work the same way.
    if (!r.topology || r.topologyValue != t) {
        vkCmdSetPrimitiveTopology(m_impl->cmd, t);
        r.topology = true;
        r.topologyValue = t;
    }
}

// Updates up to 16 slots and marks them dirty only on a real change. A slot whose address is in no
// known buffer gets a null buffer of size 0.
void GraphicsCommandList::IASetVertexBuffers(uint32_t start_slot, uint32_t count,
                                             const VertexBufferView* views) {
    ListImpl& l = *m_impl;
    for (uint32_t i = 0; i < count && start_slot + i < 16; ++i) {
        const uint32_t slot = start_slot + i;
        uint64_t offset = 0;
        ResourceImpl* buffer = l.BufferAt(views[i].bufferLocation, offset);
        const VkBuffer handle = buffer ? buffer->buffer : VK_NULL_HANDLE;
        const VkDeviceSize size = buffer ? views[i].sizeInBytes : 0;
        // A slot at or above vertexCount has not been bound yet, so it counts as changed whatever
        // it holds.
        if (slot >= l.vertexCount || l.vertexBuffers[slot] != handle ||
            l.vertexOffsets[slot] != offset || l.vertexSizes[slot] != size ||
            l.vertexStrides[slot] != views[i].strideInBytes) {
            l.vertexBuffersDirty = true;
        }
        l.vertexBuffers[slot] = handle;
        l.vertexOffsets[slot] = offset;
        l.vertexSizes[slot] = size;
        l.vertexStrides[slot] = views[i].strideInBytes;
        // The count only grows during a recording: start slot 2 with count 2 fills slots 2 and 3
        // and makes it 4.
        l.vertexCount = std::max(l.vertexCount, slot + 1);
    }
}

// Binds at once, unlike vertex buffers. A null view or an unknown address keeps the earlier index
// buffer, and a format other than R32_UINT is read as 16-bit.
void GraphicsCommandList::IASetIndexBuffer(const IndexBufferView* view) {
    if (!view) {
        return;
    }
    uint64_t offset = 0;
    ResourceImpl* buffer = m_impl->BufferAt(view->bufferLocation, offset);
    const VkIndexType type =
        view->format == FORMAT_R32_UINT ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
    ListImpl::Recorded& r = m_impl->recorded;
    if (buffer &&
        (r.indexBuffer != buffer->buffer || r.indexOffset != offset || r.indexType != type)) {
        vkCmdBindIndexBuffer(m_impl->cmd, buffer->buffer, offset, type);
        r.indexBuffer = buffer->buffer;
        r.indexOffset = offset;
        r.indexType = type;
    }
}

// Uses the first viewport only. Width and height are kept at 1/256 or more because Vulkan needs a
// width above zero and the flip below needs a height.
void GraphicsCommandList::RSSetViewports(uint32_t count, const Viewport* viewports) {
    if (count == 0) {
        return;
    }
    // A negative height keeps the platform's y downwards.
    const Viewport& v = viewports[0];
    VkViewport vk{};
    vk.x = v.topLeftX;
    vk.width = std::max(v.width, 1.0f / 256);
    const float height = std::max(v.height, 1.0f / 256);
    // The origin moves to the bottom edge to match the negative height: top 0 and height 720
    // become y 720 and height -720.
    vk.y = v.topLeftY + height;
    vk.height = -height;
    vk.minDepth = std::clamp(v.minDepth, 0.0f, 1.0f);
    vk.maxDepth = std::clamp(v.maxDepth, 0.0f, 1.0f);
    ListImpl::Recorded& r = m_impl->recorded;
    // The struct holds only floats with no padding, so comparing bytes is enough.
    if (!r.viewport || std::memcmp(&r.viewportValue, &vk, sizeof vk) != 0) {
        vkCmdSetViewport(m_impl->cmd, 0, 1, &vk);
        r.viewport = true;
        r.viewportValue = vk;
    }
}

void GraphicsCommandList::RSSetScissorRects(uint32_t count, const Rect* rects) {
    if (count == 0) {
        return;
    }
    const Rect& r = rects[0];
    VkRect2D vk{};
    // Vulkan allows no negative offset. The extent is measured from the clamped offset so that the
    // right edge stays put: left -10 and right 100 give offset 0 and width 100. A reversed
    // rectangle gives 0.
    vk.offset = {std::max(r.left, 0), std::max(r.top, 0)};
    vk.extent = {static_cast<uint32_t>(std::max(r.right - vk.offset.x, 0)),
                 static_cast<uint32_t>(std::max(r.bottom - vk.offset.y, 0))};
    ListImpl::Recorded& done = m_impl->recorded;
    if (!done.scissor || std::memcmp(&done.scissorValue, &vk, sizeof vk) != 0) {
        vkCmdSetScissor(m_impl->cmd, 0, 1, &vk);
        done.scissor = true;
        done.scissorValue = vk;
    }
}

// Takes the first colour target and the depth target. A handle that leads to no slot, or to one
// without a resource, counts as no target. The slots are copied, so later writes to the heap do
// not change the bound targets.
void GraphicsCommandList::OMSetRenderTargets(uint32_t count, const CpuDescriptorHandle* rtv,
                                             const CpuDescriptorHandle* dsv) {
    ListImpl& l = *m_impl;
    DescriptorSlot colour, depth;
    bool has_colour = false, has_depth = false;
    if (count > 0 && rtv) {
        if (DescriptorSlot* s = SlotAt(*l.core, rtv->ptr); s && s->resource) {
            colour = *s;
            has_colour = true;
        }
    }
    if (dsv) {
        if (DescriptorSlot* s = SlotAt(*l.core, dsv->ptr); s && s->resource) {
            depth = *s;
            has_depth = true;
        }
    }
    // Rendering goes on when the same views are set again, which avoids a needless store and load.
    // Otherwise it ends here and the next draw starts it with the new targets.
    if (has_colour != l.hasRtv || has_depth != l.hasDsv || colour.view != l.rtv.view ||
        depth.view != l.dsv.view) {
        l.EndRendering();
    }
    l.rtv = colour;
    l.dsv = depth;
    l.hasRtv = has_colour;
    l.hasDsv = has_depth;
}

void GraphicsCommandList::OMSetBlendFactor(const float factor[4]) {
    ListImpl::Recorded& r = m_impl->recorded;
    // The blend constants are dynamic state, recorded only when one of them changes.
    if (!r.blend || std::memcmp(r.blendValue, factor, sizeof r.blendValue) != 0) {
        vkCmdSetBlendConstants(m_impl->cmd, factor);
        r.blend = true;
        std::memcpy(r.blendValue, factor, sizeof r.blendValue);
    }
}

void GraphicsCommandList::OMSetStencilRef(uint32_t reference) {
    ListImpl::Recorded& r = m_impl->recorded;
    if (!r.stencil || r.stencilValue != reference) {
        vkCmdSetStencilReference(m_impl->cmd, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
        r.stencil = true;
        r.stencilValue = reference;
    }
}

namespace {

// Clear rectangles inside the attachment; the whole attachment when there are none.
std::vector<VkClearRect> ClearRects(const ResourceImpl& r, uint32_t count, const Rect* rects) {
    const VkExtent2D e = ExtentOf(r);
    std::vector<VkClearRect> out;
    if (count == 0) {
        out.push_back({{{0, 0}, e}, 0, 1});
        return out;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t l = std::clamp(rects[i].left, 0, static_cast<int32_t>(e.width));
        const int32_t t = std::clamp(rects[i].top, 0, static_cast<int32_t>(e.height));
        // Right is clamped from the left edge up, so a reversed rectangle becomes empty and not
        // negative. On a 1280-wide target, -20 to 1400 becomes 0 to 1280.
        const int32_t r_ = std::clamp(rects[i].right, l, static_cast<int32_t>(e.width));
        const int32_t b = std::clamp(rects[i].bottom, t, static_cast<int32_t>(e.height));
        if (r_ > l && b > t) {
            out.push_back(
                {{{l, t}, {static_cast<uint32_t>(r_ - l), static_cast<uint32_t>(b - t)}}, 0, 1});
        }
    }
    return out;
}

} // namespace

// Clears through a short rendering of its own, since the view need not be the bound target and
// vkCmdClearAttachments, which can clear rectangles, works only inside rendering. The bound
// targets are left alone and the next draw returns to them.
void GraphicsCommandList::ClearRenderTargetView(CpuDescriptorHandle rtv, const float colour[4],
                                                uint32_t rect_count, const Rect* rects) {
    ListImpl& l = *m_impl;
    DescriptorSlot* slot = SlotAt(*l.core, rtv.ptr);
    if (!slot || !slot->resource) {
        return;
    }
    // Rendering cannot be nested, so the current one must end before the target's own begins.
    l.EndRendering();
    const DescriptorSlot target = *slot;
    const std::vector<VkClearRect> areas = ClearRects(*target.resource, rect_count, rects);
    if (areas.empty() || !l.BeginRendering(&target, nullptr)) {
        return;
    }
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // This is an index into the attachments of the current rendering, where the target is the only
    // one.
    clear.colorAttachment = 0;
    for (int i = 0; i < 4; ++i) {
        clear.clearValue.color.float32[i] = colour[i];
    }
    vkCmdClearAttachments(l.cmd, 1, &clear, static_cast<uint32_t>(areas.size()), areas.data());
    l.EndRendering();
}

// Works like the colour clear, with the view as depth target. Bit 0 of flags selects depth and bit
// 1 stencil, so 3 clears both; with neither bit nothing is recorded.
void GraphicsCommandList::ClearDepthStencilView(CpuDescriptorHandle dsv, uint32_t flags,
                                                float depth, uint8_t stencil, uint32_t rect_count,
                                                const Rect* rects) {
    ListImpl& l = *m_impl;
    DescriptorSlot* slot = SlotAt(*l.core, dsv.ptr);
    if (!slot || !slot->resource || (flags & 3) == 0) {
        return;
    }
    l.EndRendering();
    const DescriptorSlot target = *slot;
    const std::vector<VkClearRect> areas = ClearRects(*target.resource, rect_count, rects);
    if (areas.empty() || !l.BeginRendering(nullptr, &target)) {
        return;
    }
    VkClearAttachment clear{};
    clear.aspectMask = ((flags & 1) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) |
                       ((flags & 2) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    clear.clearValue.depthStencil = {std::clamp(depth, 0.0f, 1.0f), stencil};
    vkCmdClearAttachments(l.cmd, 1, &clear, static_cast<uint32_t>(areas.size()), areas.data());
    l.EndRendering();
}

void GraphicsCommandList::DrawInstanced(uint32_t vertices, uint32_t instances,
                                        uint32_t first_vertex, uint32_t first_instance) {
    m_impl->FlushDraw();
    // Without a usable target rendering did not start, and the draw is dropped because Vulkan
    // allows draws only inside rendering.
    if (m_impl->rendering) {
        vkCmdDraw(m_impl->cmd, vertices, instances, first_vertex, first_instance);
    }
}

void GraphicsCommandList::DrawIndexedInstanced(uint32_t indices, uint32_t instances,
                                               uint32_t first_index, int32_t base_vertex,
                                               uint32_t first_instance) {
    // The index buffer is already recorded by IASetIndexBuffer, so FlushDraw does not deal with
    // it.
    m_impl->FlushDraw();
    if (m_impl->rendering) {
        vkCmdDrawIndexed(m_impl->cmd, indices, instances, first_index, base_vertex, first_instance);
    }
}

// Handles three cases: buffer to image, image to buffer, and image to image. Other pairs record
// nothing. The images are used in their tracked layout, so a barrier must have brought them to one
// that allows the copy.
void GraphicsCommandList::CopyTextureRegion(const TextureCopyLocation& dst, uint32_t x, uint32_t y,
                                            uint32_t z, const TextureCopyLocation& src,
                                            const Box* box) {
    ListImpl& l = *m_impl;
    if (!dst.resource || !src.resource) {
        return;
    }
    l.EndRendering();
    ResourceImpl& d = dst.resource->Impl();
    ResourceImpl& s = src.resource->Impl();
    l.Prepare(d);
    l.Prepare(s);
    using Type = TextureCopyLocation::Type;
    if (dst.type == Type::SubresourceIndex && src.type == Type::PlacedFootprint && d.image) {
        VkBufferImageCopy region = FootprintRegion(src.placedFootprint);
        region.imageSubresource = LayersOf(d, dst.subresourceIndex);
        const SubresourceFootprint& f = src.placedFootprint.footprint;
        const VkExtent3D mip = MipExtent(d, region.imageSubresource.mipLevel);
        region.imageOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y),
                              static_cast<int32_t>(z)};
        // The footprint is cut at the edge of the mip: at x 48 in a mip 64 wide, a footprint 32
        // wide copies 16. The inner min keeps the unsigned subtraction from wrapping when x lies
        // beyond the edge.
        region.imageExtent = {std::min(f.width, mip.width - std::min(x, mip.width)),
                              std::min(f.height, mip.height - std::min(y, mip.height)),
                              std::min(f.depth, mip.depth - std::min(z, mip.depth))};
        vkCmdCopyBufferToImage(l.cmd, s.buffer, d.image, d.layout, 1, &region);
        return;
    }
    if (dst.type == Type::PlacedFootprint && src.type == Type::SubresourceIndex && s.image) {
        VkBufferImageCopy region = FootprintRegion(dst.placedFootprint);
        region.imageSubresource = LayersOf(s, src.subresourceIndex);
        const VkExtent3D mip = MipExtent(s, region.imageSubresource.mipLevel);
        if (box) {
            region.imageOffset = {static_cast<int32_t>(box->left), static_cast<int32_t>(box->top),
                                  static_cast<int32_t>(box->front)};
            // Right, bottom and back lie just outside the box, so left 8 and right 24 copy 16
            // texels. They must not be less than the opposite sides, as the subtraction is
            // unsigned. Depth is at least 1, also for a flat box.
            region.imageExtent = {box->right - box->left, box->bottom - box->top,
                                  std::max(box->back - box->front, 1u)};
        } else {
            region.imageExtent = mip;
        }
        vkCmdCopyImageToBuffer(l.cmd, s.image, s.layout, d.buffer, 1, &region);
        // Makes the copied bytes visible to the CPU and to later commands; no image barrier would
        // cover this buffer.
        MemoryBarrier(l.cmd);
        return;
    }
    if (dst.type == Type::SubresourceIndex && src.type == Type::SubresourceIndex && d.image &&
        s.image) {
        VkImageCopy region{};
        region.srcSubresource = LayersOf(s, src.subresourceIndex);
        region.dstSubresource = LayersOf(d, dst.subresourceIndex);
        region.dstOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y),
                            static_cast<int32_t>(z)};
        if (box) {
            region.srcOffset = {static_cast<int32_t>(box->left), static_cast<int32_t>(box->top),
                                static_cast<int32_t>(box->front)};
            region.extent = {box->right - box->left, box->bottom - box->top,
                             std::max(box->back - box->front, 1u)};
        } else {
            // Without a box the whole source mip is copied, starting at its origin.
            region.extent = MipExtent(s, region.srcSubresource.mipLevel);
        }
        vkCmdCopyImage(l.cmd, s.image, s.layout, d.image, d.layout, 1, &region);
    }
}

// Copies a whole resource. Buffers copy as many bytes as the smaller one holds. Images need
// matching mips, layers and sizes, because the regions are built from the source alone; a buffer
// paired with an image records nothing.
void GraphicsCommandList::CopyResource(Resource& dst, Resource& src) {
    ListImpl& l = *m_impl;
    l.EndRendering();
    ResourceImpl& d = dst.Impl();
    ResourceImpl& s = src.Impl();
    if (d.buffer && s.buffer) {
        VkBufferCopy region{0, 0, std::min(d.desc.width, s.desc.width)};
        vkCmdCopyBuffer(l.cmd, s.buffer, d.buffer, 1, &region);
        MemoryBarrier(l.cmd);
        return;
    }
    if (!d.image || !s.image) {
        return;
    }
    l.Prepare(d);
    l.Prepare(s);
    std::vector<VkImageCopy> regions;
    const uint32_t levels = std::max<uint32_t>(s.desc.mipLevels, 1);
    for (uint32_t mip = 0; mip < levels; ++mip) {
        VkImageCopy region{};
        region.srcSubresource = LayersOf(s, mip);
        // Each region takes one mip with all layers together: 3 mips and 6 layers need 3 regions,
        // not 18.
        region.srcSubresource.layerCount = s.layers;
        region.dstSubresource = region.srcSubresource;
        region.extent = MipExtent(s, mip);
        regions.push_back(region);
    }
    vkCmdCopyImage(l.cmd, s.image, s.layout, d.image, d.layout,
                   static_cast<uint32_t>(regions.size()), regions.data());
}

void GraphicsCommandList::CopyBufferRegion(Resource& dst, uint64_t dst_offset, Resource& src,
                                           uint64_t src_offset, uint64_t bytes) {
    ListImpl& l = *m_impl;
    // Vulkan requires a copy size above zero, so an empty copy is left out.
    if (!dst.Impl().buffer || !src.Impl().buffer || bytes == 0) {
        return;
    }
    l.EndRendering();
    // Vulkan takes the source offset first, the reverse of this method's arguments. Both ranges
    // must lie inside their buffers.
    VkBufferCopy region{src_offset, dst_offset, bytes};
    vkCmdCopyBuffer(l.cmd, src.Impl().buffer, dst.Impl().buffer, 1, &region);
    MemoryBarrier(l.cmd);
}

// The new list goes through Reset, so it is already recording and has taken a buffer from the
// allocator. On failure out is left as it was.
Result Device::CreateCommandList(CommandAllocator& allocator, Ref<GraphicsCommandList>& out) {
    auto impl = std::make_unique<ListImpl>();
    impl->core = m_core;
    auto list = std::make_shared<GraphicsCommandList>(std::move(impl));
    const Result r = list->Reset(allocator, nullptr);
    if (Failed(r)) {
        return r;
    }
    out = std::move(list);
    return S_OK;
}

} // namespace host::d3d12
