/*
 * Counts the samples that pass depth and stencil tests, using a Vulkan occlusion query pool. A
 * slot is reset and begun by BeginQuery, ended by EndQuery, and its result copied to a buffer by
 * ResolveQueryData, in that order on recording lists. All three close the list's rendering scope
 * first, so a query begins and ends outside rendering and can span whole scopes.
 */
#include "host/d3d12/query_heap.h"

#include "host/d3d12/command_list.h"
#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/resource.h"

namespace host::d3d12 {

struct QueryHeapImpl {
    std::shared_ptr<DeviceCore> core;
    VkQueryPool pool = VK_NULL_HANDLE;
    uint32_t count = 0;
    // When false, a result reliably tells only zero from non-zero, not the exact number of
    // samples.
    bool precise = false;
    ~QueryHeapImpl() {
        if (pool) {
            vkDestroyQueryPool(core->device, pool, nullptr);
        }
    }
};

QueryHeap::QueryHeap(std::unique_ptr<QueryHeapImpl> impl) : m_impl(std::move(impl)) {}
QueryHeap::~QueryHeap() = default;

uint32_t QueryHeap::Count() const {
    return m_impl->count;
}

Result CreateOcclusionQueryHeap(Device& device, uint32_t count, Ref<QueryHeap>& out) {
    auto impl = std::make_unique<QueryHeapImpl>();
    impl->core = device.Core();
    impl->count = count;
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(impl->core->physical, &features);
    impl->precise = features.occlusionQueryPrecise == VK_TRUE;
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_OCCLUSION;
    info.queryCount = count;
    // Vulkan does not allow an empty pool, so a count of 0 fails before the call is made.
    if (count == 0 ||
        vkCreateQueryPool(impl->core->device, &info, nullptr, &impl->pool) != VK_SUCCESS) {
        impl->pool = VK_NULL_HANDLE;
        return E_FAIL;
    }
    out = std::make_shared<QueryHeap>(std::move(impl));
    return S_OK;
}

void BeginQuery(GraphicsCommandList& list, QueryHeap& heap, uint32_t index) {
    ListImpl& l = list.Impl();
    QueryHeapImpl& h = heap.Impl();
    l.EndRendering(); // a reset is only allowed outside rendering
    // A query has to be reset before each use, so this discards the slot's earlier result.
    vkCmdResetQueryPool(l.cmd, h.pool, index, 1);
    vkCmdBeginQuery(l.cmd, h.pool, index, h.precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
}

void EndQuery(GraphicsCommandList& list, QueryHeap& heap, uint32_t index) {
    ListImpl& l = list.Impl();
    // A query begun outside rendering must also end outside it.
    l.EndRendering();
    vkCmdEndQuery(l.cmd, heap.Impl().pool, index);
}

void ResolveQueryData(GraphicsCommandList& list, QueryHeap& heap, uint32_t first, uint32_t count,
                      Resource& buffer, uint64_t offset) {
    ListImpl& l = list.Impl();
    l.EndRendering();
    // Results are packed 8 bytes apart: with first = 4 and offset = 64, query 6 lands at 64 + 2 *
    // 8 = 80. The wait flag holds the copy until the results are available, so every query in the
    // range must have been ended.
    vkCmdCopyQueryPoolResults(l.cmd, heap.Impl().pool, first, count, buffer.Impl().buffer, offset,
                              8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    // Makes the copied results visible to reads by the CPU, which still has to wait for the
    // submission to finish before reading.
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(l.cmd, &dependency);
}

} // namespace host::d3d12
