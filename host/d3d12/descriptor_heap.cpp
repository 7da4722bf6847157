/*
 * Keeps the registry of descriptor heaps and writes views and samplers into their slots. A handle
 * carries a heap number and a byte offset, so the lookups turn a plain integer back into a slot
 * through core->heaps, under heapLock. Device's Create functions find their slot this way and
 * overwrite it, while a command list uses its own cached lookup. Creating or destroying a heap
 * raises heapChanges, which is what tells those caches that a remembered heap pointer may be
 * stale.
 */
#include "host/d3d12/descriptor_heap.h"

#include <algorithm>
#include <cmath>

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/resource.h"

namespace host::d3d12 {

HeapImpl::~HeapImpl() {
    std::lock_guard guard(core->heapLock);
    if (id < core->heaps.size()) {
        // The entry is emptied rather than erased, because the positions of the other heaps are
        // part of their handles. A later heap may take this place.
        core->heaps[id] = nullptr;
    }
    core->heapChanges.fetch_add(1, std::memory_order_release);
}

SamplerObject::~SamplerObject() {
    if (sampler) {
        vkDestroySampler(core->device, sampler, nullptr);
    }
}

DescriptorSlot* SlotAt(DeviceCore& core, uint64_t handle) {
    // Bits 40 to 55 hold the heap number, counted from 1 so that a zero handle means no
    // descriptor; the low 40 bits are the byte offset. A handle of (3 << 40) + 5 *
    // DESCRIPTOR_INCREMENT leads to heaps[2], slot 5.
    const uint64_t heap = (handle >> 40) & 0xFFFF;
    if (heap == 0) {
        return nullptr;
    }
    std::lock_guard guard(core.heapLock);
    if (heap - 1 >= core.heaps.size() || !core.heaps[heap - 1]) {
        return nullptr;
    }
    HeapImpl& h = *core.heaps[heap - 1];
    const uint64_t index = (handle & ((uint64_t{1} << 40) - 1)) / DESCRIPTOR_INCREMENT;
    return index < h.slots.size() ? &h.slots[index] : nullptr;
}

// Finds a run of slots as the free function does, but remembers the last heap so that repeated
// lookups in it avoid the lock. Gives null when the run would pass the heap's end.
DescriptorSlot* ListImpl::SlotsAt(uint64_t handle, uint32_t count) {
    const uint64_t id = (handle >> 40) & 0xFFFF;
    // Read before the registry: if a heap changes in between, the cache keeps the older count and
    // the next call looks again.
    const uint64_t changes = core->heapChanges.load(std::memory_order_acquire);
    if (id == 0) {
        return nullptr;
    }
    if (lastHeap.id != id || lastHeap.changes != changes) {
        HeapImpl* heap = nullptr;
        {
            std::lock_guard guard(core->heapLock);
            heap = id - 1 < core->heaps.size() ? core->heaps[id - 1] : nullptr;
        }
        lastHeap = {id, heap, changes};
    }
    if (!lastHeap.heap) {
        return nullptr;
    }
    const uint64_t index = (handle & ((uint64_t{1} << 40) - 1)) / DESCRIPTOR_INCREMENT;
    // The whole run must fit: in a heap of 16 slots, index 14 with count 2 passes and with count 3
    // gives null.
    return index + count <= lastHeap.heap->slots.size() ? &lastHeap.heap->slots[index] : nullptr;
}

DescriptorSlot* SlotsAt(DeviceCore& core, uint64_t handle, uint32_t count) {
    const uint64_t heap = (handle >> 40) & 0xFFFF;
    if (heap == 0) {
        return nullptr;
    }
    std::lock_guard guard(core.heapLock);
    if (heap - 1 >= core.heaps.size() || !core.heaps[heap - 1]) {
        return nullptr;
    }
    HeapImpl& h = *core.heaps[heap - 1];
    const uint64_t index = (handle & ((uint64_t{1} << 40) - 1)) / DESCRIPTOR_INCREMENT;
    return index + count <= h.slots.size() ? &h.slots[index] : nullptr;
}

DescriptorHeap::DescriptorHeap(std::unique_ptr<HeapImpl> impl) : m_impl(std::move(impl)) {}
DescriptorHeap::~DescriptorHeap() = default;

CpuDescriptorHandle DescriptorHeap::GetCPUDescriptorHandleForHeapStart() const {
    return {HandleBase(m_impl->id)};
}
GpuDescriptorHandle DescriptorHeap::GetGPUDescriptorHandleForHeapStart() const {
    return {HandleBase(m_impl->id)};
}
uint32_t DescriptorHeap::Count() const {
    return static_cast<uint32_t>(m_impl->slots.size());
}

AnyRef DescriptorHeap::TakeSampler(uint32_t index) {
    if (index >= m_impl->slots.size()) {
        return nullptr;
    }
    // The slot gives up its reference, so the caller's becomes the one that keeps the sampler
    // alive.
    return std::move(m_impl->slots[index].sampler);
}

Result Device::CreateDescriptorHeap(DescriptorHeapType type, uint32_t count, bool,
                                    Ref<DescriptorHeap>& out) {
    if (count == 0) {
        return E_INVALIDARG;
    }
    auto impl = std::make_unique<HeapImpl>();
    impl->core = m_core;
    impl->type = type;
    // Sized before the heap is registered, so a lookup that finds it sees all its slots. Pointers
    // to slots are handed out, so this vector must not be resized later.
    impl->slots.resize(count);
    {
        std::lock_guard guard(m_core->heapLock);
        // The first empty place is reused: with heaps {A, null, C} the new one gets id 1, and with
        // no gap it is appended as id 3.
        auto free = std::find(m_core->heaps.begin(), m_core->heaps.end(), nullptr);
        impl->id = static_cast<uint32_t>(free - m_core->heaps.begin());
        if (free == m_core->heaps.end()) {
            m_core->heaps.push_back(impl.get());
        } else {
            *free = impl.get();
        }
        // A list may have cached this number as empty or as the heap that held it before; the new
        // count makes it look again.
        m_core->heapChanges.fetch_add(1, std::memory_order_release);
    }
    out = std::make_shared<DescriptorHeap>(std::move(impl));
    return S_OK;
}

namespace {

// A target view: the resource's whole first mip through `aspect` (its own aspects when 0).
void WriteTargetView(DeviceCore& core, Resource* resource, CpuDescriptorHandle at,
                     VkImageAspectFlags aspect) {
    DescriptorSlot* slot = SlotAt(core, at.ptr);
    if (!slot) {
        return;
    }
    *slot = {};
    // The slot has been cleared by now, so a null resource leaves an empty descriptor instead of
    // the previous view.
    if (resource) {
        ResourceImpl& r = resource->Impl();
        slot->resource = &r;
        slot->view =
            r.View(FORMAT_UNKNOWN, VK_IMAGE_VIEW_TYPE_2D, 0, 1, aspect ? aspect : r.aspect);
    }
}

} // namespace

void Device::CreateRenderTargetView(Resource* resource, CpuDescriptorHandle at) {
    WriteTargetView(*m_core, resource, at, VK_IMAGE_ASPECT_COLOR_BIT);
}

void Device::CreateDepthStencilView(Resource* resource, CpuDescriptorHandle at) {
    // Zero selects the resource's own aspects, so a format with stencil gets both depth and
    // stencil in the view.
    WriteTargetView(*m_core, resource, at, 0);
}

void Device::CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc& desc,
                                      CpuDescriptorHandle at) {
    DescriptorSlot* slot = SlotAt(*m_core, at.ptr);
    if (!slot) {
        return;
    }
    *slot = {};
    if (!resource) {
        return; // a null view
    }
    ResourceImpl& r = resource->Impl();
    // Dimensions other than cube and 3D are viewed as 2D.
    VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
    if (desc.dimension == SrvDimension::TextureCube) {
        type = VK_IMAGE_VIEW_TYPE_CUBE;
    } else if (desc.dimension == SrvDimension::Texture3D) {
        type = VK_IMAGE_VIEW_TYPE_3D;
    }
    // Depth formats are read through their depth aspect.
    const VkImageAspectFlags aspect = r.format == VK_FORMAT_D24_UNORM_S8_UINT
                                          ? VK_IMAGE_ASPECT_DEPTH_BIT
                                          : VK_IMAGE_ASPECT_COLOR_BIT;
    const uint32_t levels = std::max<uint32_t>(r.desc.mipLevels, 1);
    // Both values are clamped to the mips that exist. With 8 levels, a first mip of 3 and a
    // request for 10, the view covers mips 3 to 7; a first mip of 12 becomes 7 with one mip. At
    // least one level always remains, which keeps the clamp's bounds in order.
    const uint32_t first = std::min(desc.mostDetailedMip, levels - 1);
    const uint32_t mips = std::clamp<uint32_t>(desc.mipLevels, 1, levels - first);
    slot->resource = &r;
    slot->view = r.View(desc.format, type, first, mips, aspect);
}

namespace {

VkSamplerAddressMode ToVk(AddressMode mode) {
    switch (mode) {
    case AddressMode::Mirror:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::Clamp:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Border:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case AddressMode::MirrorOnce:
        return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    case AddressMode::Wrap:
        // Leaves the switch for the repeat mode below, where a value outside the enumeration also
        // ends up.
        break;
    }
    return VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

// The nearest built-in border colour, for devices without custom ones.
VkBorderColor BuiltInBorder(const float c[4]) {
    // Alpha decides first: below one half the colour is ignored. Otherwise the channel sum picks
    // the side, so 0.6 in all three (1.8) gives white and pure red (1.0) gives black.
    if (c[3] < 0.5f) {
        return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    }
    return c[0] + c[1] + c[2] > 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                     : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

} // namespace

Result Device::CreateSampler(const SamplerDesc& desc, CpuDescriptorHandle at) {
    DescriptorSlot* slot = SlotAt(*m_core, at.ptr);
    if (!slot) {
        return E_INVALIDARG;
    }
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    const uint32_t f = desc.filter;
    const bool anisotropic = (f & 0x40) != 0;
    // The anisotropic bit forces linear filtering for all three filters, whatever their own bits
    // say.
    info.magFilter = (f & FILTER_MAG_LINEAR) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = (f & FILTER_MIN_LINEAR) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = (f & FILTER_MIP_LINEAR) || anisotropic ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                             : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = ToVk(desc.addressU);
    info.addressModeV = ToVk(desc.addressV);
    info.addressModeW = ToVk(desc.addressW);
    // Vulkan rejects a bias whose magnitude exceeds the device limit.
    info.mipLodBias = std::clamp(desc.mipLodBias, -m_core->properties.limits.maxSamplerLodBias,
                                 m_core->properties.limits.maxSamplerLodBias);
    const float max_anisotropy = m_core->properties.limits.maxSamplerAnisotropy;
    // Enabled only if both the request and the device go above 1; a request of 16 on a device
    // limited to 8 then gets 8.
    info.anisotropyEnable = anisotropic && desc.maxAnisotropy > 1 && max_anisotropy > 1;
    info.maxAnisotropy = info.anisotropyEnable
                             ? std::min(static_cast<float>(desc.maxAnisotropy), max_anisotropy)
                             : 1.0f;
    info.compareEnable = (f & FILTER_COMPARISON) != 0;
    info.compareOp = ToVk(desc.comparisonFunc);
    info.minLod = std::max(desc.minLod, 0.0f);
    // An infinite, NaN or very large maximum means no upper clamp.
    info.maxLod =
        std::isfinite(desc.maxLod) && desc.maxLod < 1000 ? desc.maxLod : VK_LOD_CLAMP_NONE;
    // Vulkan requires the maximum not to be below the minimum: a range of -2 to -1 becomes 0 to 0.
    info.maxLod = std::max(info.maxLod, info.minLod);
    VkSamplerCustomBorderColorCreateInfoEXT custom{
        VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
    const bool border = info.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                        info.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                        info.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    if (border && m_core->customBorder) {
        for (int i = 0; i < 4; ++i) {
            custom.customBorderColor.float32[i] = desc.borderColour[i];
        }
        // Without a format the sampler is not tied to one kind of view; Vulkan allows this only
        // where the device has the matching custom border feature enabled.
        custom.format = VK_FORMAT_UNDEFINED;
        info.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
        // The chained structure is declared outside this block because vkCreateSampler reads it
        // further down.
        info.pNext = &custom;
    } else {
        info.borderColor = BuiltInBorder(desc.borderColour);
    }
    auto sampler = std::make_shared<SamplerObject>();
    sampler->core = m_core;
    if (vkCreateSampler(m_core->device, &info, nullptr, &sampler->sampler) != VK_SUCCESS) {
        sampler->sampler = VK_NULL_HANDLE;
        // Nothing has been written to the slot yet, so its previous contents survive a failure.
        return E_OUTOFMEMORY;
    }
    slot->resource = nullptr;
    slot->view = VK_NULL_HANDLE;
    // Drops the slot's reference to the sampler it held before; that one is destroyed here unless
    // someone else, such as a caller of TakeSampler, shares it.
    slot->sampler = std::move(sampler);
    return S_OK;
}

} // namespace host::d3d12
