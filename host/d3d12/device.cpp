/*
 * Turns an adapter into a logical Vulkan device, then answers questions about memory types, buffer
 * addresses, format support and copy layouts. CreateDevice checks the physical device, switches on
 * features, fills a DeviceCore and hands it to a Device under shared ownership. The other methods
 * depend on what CreateDevice stored there: MemoryType reads the memory table, RunOnce uses the
 * queue and its family. GetCopyableFootprints is plain arithmetic and makes no Vulkan call.
 */
#include "host/d3d12/device.h"

#include <algorithm>
#include <cstring>

#include "host/d3d12/factory.h"
#include "host/d3d12/internal.h"

namespace host::d3d12 {

namespace {

// Asks twice, first for the count and then for the entries. The vector starts zeroed, so an entry
// the second call leaves unfilled has an empty name and matches no extension. If the query yields
// nothing the answer is false.
bool HasExtension(VkPhysicalDevice device, const char* name) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> found(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, found.data());
    return std::any_of(found.begin(), found.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

} // namespace

// Vulkan requires all submitted work to be finished before the device is destroyed, hence the
// wait. The handle is null when vkCreateDevice failed, and then there is nothing to release.
DeviceCore::~DeviceCore() {
    if (device) {
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
}

// Picks the lowest memory type that is allowed by bits and has at least the wanted flags; extra
// flags do not matter. With bits 0b1010, type 1 lacking a wanted flag and type 3 having them all,
// the result is 3. Callers must check for UINT32_MAX, which means no type fits.
uint32_t DeviceCore::MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return UINT32_MAX;
}

// Finds the buffer whose range holds a GPU address. buffers is ordered by start address, so the
// only candidate is the last entry starting at or below the address. For a buffer at 0x1000 of
// width 0x100, address 0x10ff gives offset 0xff and 0x1100 gives null. offset is left untouched on
// null.
ResourceImpl* DeviceCore::BufferAt(uint64_t address, uint64_t& offset) {
    std::lock_guard guard(addressLock);
    auto it = buffers.upper_bound(address);
    // Every buffer starts above the address, or there are none; stepping back from begin would be
    // invalid.
    if (it == buffers.begin()) {
        return nullptr;
    }
    --it;
    // Comparing the distance with the width avoids forming start + width, which could overflow.
    // The subtraction cannot wrap because the start is not above the address.
    if (address - it->first >= it->second->desc.width) {
        return nullptr;
    }
    offset = address - it->first;
    return it->second;
}

// Records commands through the callback, submits them and blocks until the queue is idle, so user
// may point at the caller's stack. The wait also covers earlier work on the queue. No lock is
// taken here: Vulkan wants one thread at a time on a queue, so the caller has to see to that.
bool DeviceCore::RunOnce(void (*record)(VkCommandBuffer, void*), void* user) {
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) {
        return false;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    bool ok = vkAllocateCommandBuffers(device, &alloc, &cmd) == VK_SUCCESS;
    if (ok) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        record(cmd, user);
        vkEndCommandBuffer(cmd);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        ok = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
             vkQueueWaitIdle(queue) == VK_SUCCESS;
    }
    // Destroying the pool also frees the command buffer, on the failed path as well.
    vkDestroyCommandPool(device, pool, nullptr);
    return ok;
}

// Checks first, creates last: each missing requirement returns E_FAIL before a Vulkan device
// exists, and out is written only on success.
Result CreateDevice(const Adapter& adapter, Ref<Device>& out) {
    auto physical = static_cast<VkPhysicalDevice>(adapter.Handle());
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);
    // These checks come before the feature query because the 1.3 and robustness2 structures
    // chained there are only meaningful on a device that knows them.
    if (properties.apiVersion < VK_API_VERSION_1_3 ||
        !HasExtension(physical, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) ||
        !HasExtension(physical, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
        return E_FAIL;
    }

    VkPhysicalDeviceCustomBorderColorFeaturesEXT border{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
    VkPhysicalDeviceRobustness2FeaturesEXT robust{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    const bool has_border = HasExtension(physical, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    // The border colour structure joins the query only when its extension exists. Otherwise its
    // fields stay zero from initialisation and read as unsupported below.
    robust.pNext = has_border ? &border : nullptr;
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    v13.pNext = &robust;
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    v12.pNext = &v13;
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &v12;
    vkGetPhysicalDeviceFeatures2(physical, &features);
    const VkPhysicalDeviceFeatures& f = features.features;
    if (!v13.dynamicRendering || !v13.synchronization2 || !v12.timelineSemaphore ||
        !robust.nullDescriptor || !f.geometryShader || !f.textureCompressionBC) {
        return E_FAIL;
    }

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    // Takes the first family with graphics, which by Vulkan's rules can also do transfers. One
    // queue from it serves the whole device.
    uint32_t family = UINT32_MAX;
    for (uint32_t i = 0; i < family_count; ++i) {
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            family = i;
            break;
        }
    }
    if (family == UINT32_MAX) {
        return E_FAIL;
    }

    // Only what the renderer uses is switched on.
    VkPhysicalDeviceCustomBorderColorFeaturesEXT border_on{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
    border_on.customBorderColors = border.customBorderColors;
    border_on.customBorderColorWithoutFormat = border.customBorderColorWithoutFormat;
    // Custom border colours count as present only with both features, since without the second one
    // each sampler would have to name a format. Structure, extension and core flag all follow this
    // one value.
    const bool custom_border =
        has_border && border.customBorderColors && border.customBorderColorWithoutFormat;
    VkPhysicalDeviceRobustness2FeaturesEXT robust_on{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    robust_on.nullDescriptor = VK_TRUE;
    robust_on.pNext = custom_border ? &border_on : nullptr;
    VkPhysicalDeviceVulkan13Features v13_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    v13_on.dynamicRendering = VK_TRUE;
    v13_on.synchronization2 = VK_TRUE;
    // Optional features copy what the query reported. Asking for one the device lacks would make
    // vkCreateDevice fail.
    v13_on.maintenance4 = v13.maintenance4;
    v13_on.shaderDemoteToHelperInvocation = v13.shaderDemoteToHelperInvocation;
    v13_on.pNext = &robust_on;
    VkPhysicalDeviceVulkan12Features v12_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    v12_on.timelineSemaphore = VK_TRUE;
    v12_on.pNext = &v13_on;
    VkPhysicalDeviceFeatures2 on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    on.pNext = &v12_on;
    on.features.geometryShader = VK_TRUE;
    on.features.textureCompressionBC = VK_TRUE;
    on.features.samplerAnisotropy = f.samplerAnisotropy;
    on.features.fillModeNonSolid = f.fillModeNonSolid;
    on.features.depthBiasClamp = f.depthBiasClamp;
    on.features.depthClamp = f.depthClamp;
    on.features.independentBlend = f.independentBlend;
    on.features.occlusionQueryPrecise = f.occlusionQueryPrecise;
    on.features.shaderClipDistance = f.shaderClipDistance;
    on.features.largePoints = f.largePoints;

    std::vector<const char*> extensions = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
                                           VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
    if (custom_border) {
        extensions.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    }
    // The swapchain extension builds on the surface extensions of the instance, so it is left out
    // when those were not enabled. The device is still created without it.
    const bool swapchain =
        adapter.Instance()->surfaces && HasExtension(physical, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (swapchain) {
        extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // Features travel in the pNext chain, so pEnabledFeatures must stay null. The chained
    // structures are locals and have to live until vkCreateDevice returns.
    info.pNext = &on;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    auto core = std::make_shared<DeviceCore>();
    core->instance = adapter.Instance();
    core->physical = physical;
    if (vkCreateDevice(physical, &info, nullptr, &core->device) != VK_SUCCESS) {
        // Keeps the DeviceCore destructor from touching a handle that was never created.
        core->device = VK_NULL_HANDLE;
        return E_FAIL;
    }
    core->family = family;
    vkGetDeviceQueue(core->device, family, 0, &core->queue);
    core->properties = properties;
    vkGetPhysicalDeviceMemoryProperties(physical, &core->memory);
    core->customBorder = custom_border;
    core->swapchain = swapchain;
    // An extension command, so its address is fetched from the device. If that fails, the return
    // drops core, whose destructor destroys the new device.
    core->pushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        vkGetDeviceProcAddr(core->device, "vkCmdPushDescriptorSetKHR"));
    if (!core->pushDescriptorSet) {
        return E_FAIL;
    }
    out = std::make_shared<Device>(std::move(core));
    return S_OK;
}

Device::Device(std::shared_ptr<DeviceCore> core) : m_core(std::move(core)) {}
Device::~Device() = default;

// One stride serves every heap type, so the argument is not looked at.
uint32_t Device::GetDescriptorHandleIncrementSize(DescriptorHeapType) const {
    return DESCRIPTOR_INCREMENT;
}

bool Device::WaitIdle(uint64_t timeout_ns) const {
    // The queue's own timeline bounds the wait; vkDeviceWaitIdle has no time-out.
    (void)timeout_ns;
    return vkDeviceWaitIdle(m_core->device) == VK_SUCCESS;
}

// Maps Vulkan's optimal tiling features to D3D12 bits one by one. SHADER_SAMPLE depends on linear
// filtering, so a format that can be read but not filtered reports TEXTURE2D alone. The depth
// comparison bit exists only in the 64-bit flags of VkFormatProperties3, which is why that
// structure is chained.
uint32_t Device::CheckFormatSupport(Format format) const {
    VkFormatProperties3 p3{VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
    VkFormatProperties2 p{VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2};
    p.pNext = &p3;
    vkGetPhysicalDeviceFormatProperties2(m_core->physical, ToVk(format), &p);
    const VkFormatFeatureFlags2 f = p3.optimalTilingFeatures;
    uint32_t bits = 0;
    if (f & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_BIT) {
        bits |= FORMAT_SUPPORT1_TEXTURE2D;
    }
    if (f & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT) {
        bits |= FORMAT_SUPPORT1_SHADER_SAMPLE;
    }
    if (f & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON_BIT) {
        bits |= FORMAT_SUPPORT1_SHADER_SAMPLE_COMPARISON;
    }
    if (f & VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT) {
        bits |= FORMAT_SUPPORT1_RENDER_TARGET;
    }
    if (f & VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT) {
        bits |= FORMAT_SUPPORT1_DEPTH_STENCIL;
    }
    return bits;
}

// Lays subresources out one after another. A 100x100 RGBA8 level at base 0 has 400-byte rows, a
// pitch of 512 and a size of 99 * 512 + 400 = 51088, so the next one starts at 51200. With count 0
// the total is 0.
void Device::GetCopyableFootprints(const ResourceDesc& desc, uint32_t first, uint32_t count,
                                   uint64_t base, PlacedSubresourceFootprint* layouts,
                                   uint32_t* rows, uint64_t* row_bytes, uint64_t* total) const {
    const uint32_t levels = std::max<uint32_t>(desc.mipLevels, 1);
    const bool volume = desc.dimension == ResourceDimension::Texture3D;
    const bool blocks = IsBlockCompressed(desc.format);
    const uint32_t unit = FormatBytes(desc.format);
    uint64_t offset = base;
    uint64_t end = base;
    for (uint32_t i = 0; i < count; ++i) {
        // Subresources run through all mips of one array slice before the next slice. With 4
        // levels, subresource 6 is mip 2 of slice 1. Taking at least one level above keeps this
        // from dividing by zero.
        const uint32_t mip = (first + i) % levels;
        const uint32_t w = std::max<uint32_t>(static_cast<uint32_t>(desc.width >> mip), 1);
        const uint32_t h = std::max<uint32_t>(desc.height >> mip, 1);
        const uint32_t d = volume ? std::max<uint32_t>(desc.depthOrArraySize >> mip, 1) : 1;
        // Block formats count rows and widths in 4x4 blocks, rounded up: a 10x10 BC1 level has 3
        // rows of 3 * 8 = 24 bytes, and its footprint is given as 12x12.
        const uint32_t row_count = blocks ? (h + 3) / 4 : h;
        const uint64_t bytes = uint64_t{blocks ? (w + 3) / 4 : w} * unit;
        const uint32_t pitch = static_cast<uint32_t>((bytes + ROW_PITCH_ALIGNMENT - 1) &
                                                     ~uint64_t{ROW_PITCH_ALIGNMENT - 1});
        // Alignment applies to the absolute offset, not to the distance from base. Any gap this
        // leaves is part of the total.
        offset = (offset + PLACEMENT_ALIGNMENT - 1) & ~uint64_t{PLACEMENT_ALIGNMENT - 1};
        if (layouts) {
            layouts[i].offset = offset;
            layouts[i].footprint = {desc.format, blocks ? (w + 3) & ~3u : w,
                                    blocks ? (h + 3) & ~3u : h, d, pitch};
        }
        if (rows) {
            rows[i] = row_count;
        }
        if (row_bytes) {
            row_bytes[i] = bytes;
        }
        // The very last row counts only its real bytes, without padding up to the pitch, so a
        // destination buffer may end right after the data.
        const uint64_t size =
            uint64_t{pitch} * row_count * (d - 1) + uint64_t{pitch} * (row_count - 1) + bytes;
        end = offset + size;
        offset = end;
    }
    if (total) {
        *total = end - base;
    }
}

} // namespace host::d3d12
