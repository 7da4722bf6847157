/*
 * Submits command buffers to the Vulkan queue and tracks their completion with one timeline
 * semaphore per CommandQueue. Both ExecuteCommandList and Signal go through QueueImpl::Submit,
 * which adds the pending waits and a signal of the next timeline value. The count in submitted is
 * therefore the value to wait for, and WaitIdle and the destructor use it that way.
 */
#include "host/d3d12/command_queue.h"

#include "host/d3d12/command_list.h"
#include "host/d3d12/device.h"
#include "host/d3d12/fence.h"
#include "host/d3d12/internal.h"

namespace host::d3d12 {

QueueImpl::~QueueImpl() {
    if (timeline) {
        // The semaphore may not be destroyed while a submission that signals it is pending.
        WaitTimeline(submitted);
        vkDestroySemaphore(core->device, timeline, nullptr);
    }
}

uint64_t QueueImpl::Submit(const std::vector<VkCommandBuffer>& buffers,
                           const std::vector<VkSemaphoreSubmitInfo>& extra_signals) {
    // Held across the submission so that timeline values reach the queue in increasing order, as a
    // timeline semaphore requires.
    std::lock_guard guard(lock);
    std::vector<VkSemaphoreSubmitInfo> waits;
    for (VkSemaphore s : pendingWaits) {
        VkSemaphoreSubmitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        w.semaphore = s;
        w.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        waits.push_back(w);
    }
    std::vector<VkCommandBufferSubmitInfo> commands;
    for (VkCommandBuffer b : buffers) {
        VkCommandBufferSubmitInfo c{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        c.commandBuffer = b;
        commands.push_back(c);
    }
    std::vector<VkSemaphoreSubmitInfo> signals = extra_signals;
    VkSemaphoreSubmitInfo own{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    own.semaphore = timeline;
    // With submitted at 4 this batch signals 5; the count itself moves only once the submission
    // has succeeded.
    own.value = submitted + 1;
    own.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals.push_back(own);
    VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    info.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphoreInfos = waits.data();
    info.commandBufferInfoCount = static_cast<uint32_t>(commands.size());
    info.pCommandBufferInfos = commands.data();
    info.signalSemaphoreInfoCount = static_cast<uint32_t>(signals.size());
    info.pSignalSemaphoreInfos = signals.data();
    if (vkQueueSubmit2(core->queue, 1, &info, VK_NULL_HANDLE) != VK_SUCCESS) {
        // Zero means failure, since a success returns at least 1. The pending waits are kept for
        // the next attempt and the unused value is taken again.
        return 0;
    }
    pendingWaits.clear();
    return ++submitted;
}

void QueueImpl::WaitTimeline(uint64_t value) {
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &timeline;
    info.pValues = &value;
    vkWaitSemaphores(core->device, &info, UINT64_MAX);
}

CommandQueue::CommandQueue(std::unique_ptr<QueueImpl> impl) : m_impl(std::move(impl)) {}
CommandQueue::~CommandQueue() = default;

Result CommandQueue::ExecuteCommandList(GraphicsCommandList& list) {
    VkCommandBuffer buffer = ClosedBuffer(list);
    if (!buffer) {
        return E_INVALIDARG;
    }
    return m_impl->Submit({buffer}, {}) ? S_OK : E_FAIL;
}

Result CommandQueue::Signal(Fence& fence, uint64_t value) {
    VkSemaphoreSubmitInfo s{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    s.semaphore = fence.Impl().semaphore;
    s.value = value;
    s.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    // A batch without commands is enough: a semaphore signal also waits for commands earlier in
    // the queue's submission order.
    return m_impl->Submit({}, {s}) ? S_OK : E_FAIL;
}

bool CommandQueue::WaitIdle(uint64_t timeout_ns) const {
    uint64_t value = 0;
    {
        // Only the value is read under the lock, so other threads can submit during the wait;
        // their later work is not waited for.
        std::lock_guard guard(m_impl->lock);
        value = m_impl->submitted;
    }
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &m_impl->timeline;
    info.pValues = &value;
    return vkWaitSemaphores(m_impl->core->device, &info, timeout_ns) == VK_SUCCESS;
}

Result Device::CreateCommandQueue(Ref<CommandQueue>& out) {
    auto impl = std::make_unique<QueueImpl>();
    impl->core = m_core;
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    if (vkCreateSemaphore(m_core->device, &info, nullptr, &impl->timeline) != VK_SUCCESS) {
        // A null handle makes the QueueImpl destructor skip both the wait and the destruction.
        impl->timeline = VK_NULL_HANDLE;
        return E_FAIL;
    }
    out = std::make_shared<CommandQueue>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
