/*
 * Creates buffers and textures that each have one memory allocation of their own, hands out cached
 * image views and maps resource states to image layouts. CreateCommittedResource fills a
 * ResourceImpl in steps: make the handle, pick a memory type, allocate, bind and, for a buffer,
 * map it and give it an address. An early return drops the half-filled impl, whose destructor
 * frees the handles set so far. Buffers enter the core's address table under addressLock and leave
 * it in the destructor.
 */
#include "host/d3d12/resource.h"

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"

namespace host::d3d12 {

// Nothing here waits for the GPU, so work that uses the resource must be finished before its last
// reference goes. A buffer leaves the address table before its handle is destroyed, so a lookup
// under the lock cannot find a dead one. Memory goes last, after what was bound to it.
ResourceImpl::~ResourceImpl() {
    for (auto& [key, view] : views) {
        vkDestroyImageView(core->device, view, nullptr);
    }
    if (buffer) {
        {
            std::lock_guard guard(core->addressLock);
            core->buffers.erase(address);
            // Raised on removal as well as on insertion, so a reader that remembers the count can
            // tell that the table changed.
            core->bufferChanges.fetch_add(1, std::memory_order_release);
        }
        vkDestroyBuffer(core->device, buffer, nullptr);
    }
    // Swap chain images belong to their VkSwapchainKHR and go with it.
    if (image && ownsImage) {
        vkDestroyImage(core->device, image, nullptr);
    }
    if (memory) {
        vkFreeMemory(core->device, memory, nullptr);
    }
}

VkImageView ResourceImpl::View(Format view_format, VkImageViewType type, uint32_t first_mip,
                               uint32_t mips, VkImageAspectFlags aspect_mask) {
    // Packs the arguments into one key: format in bits 0-15, type from 16, first mip from 24, mip
    // count from 32, aspect from 48. First mip 2 with 3 mips adds 2 << 24 and 3 << 32. A value
    // wider than its field would run into the next one and could return the wrong view.
    const uint64_t key = uint64_t{view_format} | uint64_t{static_cast<uint32_t>(type)} << 16 |
                         uint64_t{first_mip} << 24 | uint64_t{mips} << 32 |
                         uint64_t{aspect_mask} << 48;
    // Held across both lookup and creation; otherwise two threads could each make a view for the
    // same key and one would leak.
    std::lock_guard guard(viewLock);
    if (auto found = views.find(key); found != views.end()) {
        return found->second;
    }
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    info.viewType = type;
    // FORMAT_UNKNOWN stands for the image's own format.
    info.format = view_format == FORMAT_UNKNOWN ? format : ToVk(view_format);
    info.subresourceRange.aspectMask = aspect_mask;
    info.subresourceRange.baseMipLevel = first_mip;
    info.subresourceRange.levelCount = mips;
    // Views start at array layer 0: a cube covers six layers, other types one. The layer count
    // follows from the type, so the key leaves it out.
    info.subresourceRange.layerCount =
        type == VK_IMAGE_VIEW_TYPE_CUBE ? 6 : (type == VK_IMAGE_VIEW_TYPE_3D ? 1 : 1);
    VkImageView view = VK_NULL_HANDLE;
    // A failure is not cached, so the next call with the same arguments tries again.
    if (vkCreateImageView(core->device, &info, nullptr, &view) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    views[key] = view;
    return view;
}

// The switch compares the whole value, so a combination of state bits matches no single-state case
// and gets GENERAL, as do states not listed.
VkImageLayout ResourceImpl::LayoutOf(ResourceStates state) const {
    switch (state) {
    case RESOURCE_STATE_RENDER_TARGET:
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_WRITE:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_READ:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_PIXEL_SHADER_RESOURCE:
        return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_COPY_DEST:
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RESOURCE_STATE_COPY_SOURCE:
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RESOURCE_STATE_COMMON:
        // Presenting needs its own layout, which only swap chain images may take.
        return swapChainImage ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_GENERAL;
    default:
        return VK_IMAGE_LAYOUT_GENERAL;
    }
}

Resource::Resource(std::unique_ptr<ResourceImpl> impl) : m_impl(std::move(impl)) {}
Resource::~Resource() = default;

const ResourceDesc& Resource::GetDesc() const {
    return m_impl->desc;
}
uint64_t Resource::GetGPUVirtualAddress() const {
    return m_impl->address;
}
// The pointer was taken once at creation, so calls need no matching unmap.
void* Resource::Map() const {
    return m_impl->mapped;
}

// The initial state is only recorded; no layout transition happens here. The clear value is
// ignored, and `out` is written only on success.
Result Device::CreateCommittedResource(HeapType heap, const ResourceDesc& desc,
                                       ResourceStates initial, const ClearValue*,
                                       Ref<Resource>& out) {
    auto impl = std::make_unique<ResourceImpl>();
    impl->core = m_core;
    impl->desc = desc;
    impl->heap = heap;
    impl->initialState = initial;
    const VkDevice device = m_core->device;
    VkMemoryRequirements needs{};
    VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (heap != HeapType::Default) {
        // Coherent memory lets CPU writes reach the GPU, and GPU writes reach the CPU, without
        // explicit flushes or invalidates.
        wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }

    if (desc.dimension == ResourceDimension::Buffer) {
        if (desc.width == 0) {
            return E_INVALIDARG;
        }
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = desc.width;
        // Every buffer gets the same uses, so one can hold constants, vertices or indices and be
        // either end of a copy.
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                     VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
        if (vkCreateBuffer(device, &info, nullptr, &impl->buffer) != VK_SUCCESS) {
            // Reset so that the destructor does not try to destroy a handle that was never made.
            impl->buffer = VK_NULL_HANDLE;
            return E_OUTOFMEMORY;
        }
        vkGetBufferMemoryRequirements(device, impl->buffer, &needs);
    } else {
        const VkFormat format = ToVk(desc.format);
        if (format == VK_FORMAT_UNDEFINED || desc.width == 0 || desc.height == 0) {
            return E_INVALIDARG;
        }
        const bool volume = desc.dimension == ResourceDimension::Texture3D;
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        info.format = format;
        // depthOrArraySize is depth for a volume and layers otherwise: 4 gives depth 4 with one
        // layer, or depth 1 with four layers.
        info.extent = {static_cast<uint32_t>(desc.width), desc.height,
                       volume ? desc.depthOrArraySize : 1u};
        info.mipLevels = std::max<uint32_t>(desc.mipLevels, 1);
        info.arrayLayers = volume ? 1 : std::max<uint32_t>(desc.depthOrArraySize, 1);
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                     VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (desc.flags & RESOURCE_FLAG_ALLOW_RENDER_TARGET) {
            info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        }
        if (desc.flags & RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) {
            info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        }
        // Without this flag Vulkan refuses the cube views that View can make.
        if (!volume && info.arrayLayers == 6 && info.extent.width == info.extent.height) {
            info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        }
        if (vkCreateImage(device, &info, nullptr, &impl->image) != VK_SUCCESS) {
            impl->image = VK_NULL_HANDLE;
            return E_OUTOFMEMORY;
        }
        impl->format = format;
        impl->layers = info.arrayLayers;
        impl->aspect = format == VK_FORMAT_D24_UNORM_S8_UINT
                           ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                           : VK_IMAGE_ASPECT_COLOR_BIT;
        vkGetImageMemoryRequirements(device, impl->image, &needs);
    }

    // UINT32_MAX means no match. Read-back first asks for cached memory, which the CPU reads
    // faster, then settles for uncached.
    uint32_t type = m_core->MemoryType(
        needs.memoryTypeBits,
        wanted | (heap == HeapType::Readback ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0));
    if (type == UINT32_MAX) {
        type = m_core->MemoryType(needs.memoryTypeBits, wanted);
    }
    // Only the default heap may drop its wish altogether, since the CPU never maps it; the other
    // heaps must be host visible.
    if (type == UINT32_MAX && heap == HeapType::Default) {
        type = m_core->MemoryType(needs.memoryTypeBits, 0);
    }
    if (type == UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(device, &alloc, nullptr, &impl->memory) != VK_SUCCESS) {
        impl->memory = VK_NULL_HANDLE;
        return E_OUTOFMEMORY;
    }
    if (impl->buffer) {
        if (vkBindBufferMemory(device, impl->buffer, impl->memory, 0) != VK_SUCCESS) {
            return E_FAIL;
        }
        // The mapping lasts until vkFreeMemory, which ends it implicitly.
        if (heap != HeapType::Default &&
            vkMapMemory(device, impl->memory, 0, VK_WHOLE_SIZE, 0, &impl->mapped) != VK_SUCCESS) {
            return E_FAIL;
        }
        // One lock covers taking the address and entering it, so no two buffers share a range.
        // Sizes round up to 64 KiB: 100 bytes advance the next address by 65536, 65537 bytes by
        // 131072.
        std::lock_guard guard(m_core->addressLock);
        impl->address = m_core->nextAddress;
        // Addresses never repeat, so a stale one finds no buffer.
        m_core->nextAddress += (desc.width + 0xFFFF) & ~uint64_t{0xFFFF};
        // The table holds a plain pointer without ownership. It stays valid when the unique_ptr
        // moves into the Resource below, because the object itself does not move.
        m_core->buffers[impl->address] = impl.get();
        m_core->bufferChanges.fetch_add(1, std::memory_order_release);
    } else if (vkBindImageMemory(device, impl->image, impl->memory, 0) != VK_SUCCESS) {
        return E_FAIL;
    }
    out = std::make_shared<Resource>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
