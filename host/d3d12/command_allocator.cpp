/*
 * Hands out Vulkan command buffers from one pool and uses them again after a reset. NextBuffer
 * takes the next free buffer or allocates one; Reset sets used back to 0 and resets the pool,
 * which returns its buffers to their initial state together.
 */
#include "host/d3d12/command_allocator.h"

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"

namespace host::d3d12 {

AllocatorImpl::~AllocatorImpl() {
    if (pool) {
        // Destroying the pool frees its command buffers too. Vulkan wants callbacks here that
        // match those given at creation.
        vkDestroyCommandPool(core->device, pool, memory.Callbacks());
    }
}

CommandAllocator::CommandAllocator(std::unique_ptr<AllocatorImpl> impl) : m_impl(std::move(impl)) {}
CommandAllocator::~CommandAllocator() = default;

bool CommandAllocator::Reset() {
    m_impl->memory.Claim();
    m_impl->used = 0;
    return vkResetCommandPool(m_impl->core->device, m_impl->pool, 0) == VK_SUCCESS;
}

// The next command buffer of the allocator, made when all are in use.
VkCommandBuffer NextBuffer(AllocatorImpl& a) {
    // With two buffers and used at 2, a third is allocated, buffers[2] is returned and used
    // becomes 3.
    if (a.used == a.buffers.size()) {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = a.pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        if (vkAllocateCommandBuffers(a.core->device, &info, &buffer) != VK_SUCCESS) {
            return VK_NULL_HANDLE;
        }
        a.buffers.push_back(buffer);
    }
    return a.buffers[a.used++];
}

Result Device::CreateCommandAllocator(Ref<CommandAllocator>& out) {
    auto impl = std::make_unique<AllocatorImpl>();
    impl->core = m_core;
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.queueFamilyIndex = m_core->family;
    // Recorded commands live in the allocator's own memory, kept across resets.
    if (vkCreateCommandPool(m_core->device, &info, impl->memory.Callbacks(), &impl->pool) !=
        VK_SUCCESS) {
        // A null pool tells the destructor that there is nothing to destroy.
        impl->pool = VK_NULL_HANDLE;
        return E_FAIL;
    }
    out = std::make_shared<CommandAllocator>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
