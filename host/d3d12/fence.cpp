/*
 * Implements fences as Vulkan timeline semaphores, whose 64-bit counter can be read and waited on
 * from the CPU. Device::CreateFence makes the semaphore, and the Fence owns it through its
 * FenceImpl.
 */
#include "host/d3d12/fence.h"

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"

namespace host::d3d12 {

FenceImpl::~FenceImpl() {
    if (semaphore) {
        vkDestroySemaphore(core->device, semaphore, nullptr);
    }
}

Fence::Fence(std::unique_ptr<FenceImpl> impl) : m_impl(std::move(impl)) {}
// Defined here because unique_ptr needs the complete FenceImpl to delete it.
Fence::~Fence() = default;

uint64_t Fence::GetCompletedValue() const {
    uint64_t value = 0;
    if (vkGetSemaphoreCounterValue(m_impl->core->device, m_impl->semaphore, &value) != VK_SUCCESS) {
        return UINT64_MAX; // a lost device completes nothing more; waiting would hang
    }
    return value;
}

// Succeeds once the counter is at or above value, so a value already passed returns at once and a
// zero time-out merely polls.
bool Fence::WaitForValue(uint64_t value, uint64_t timeout_ns) const {
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &m_impl->semaphore;
    info.pValues = &value;
    return vkWaitSemaphores(m_impl->core->device, &info, timeout_ns) == VK_SUCCESS;
}

Result Device::CreateFence(uint64_t initial, Ref<Fence>& out) {
    auto impl = std::make_unique<FenceImpl>();
    impl->core = m_core;
    // Without this chained structure Vulkan would create a binary semaphore, which has no counter.
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = initial;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    if (vkCreateSemaphore(m_core->device, &info, nullptr, &impl->semaphore) != VK_SUCCESS) {
        impl->semaphore = VK_NULL_HANDLE;
        return E_FAIL;
    }
    out = std::make_shared<Fence>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
