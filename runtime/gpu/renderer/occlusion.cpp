// Occlusion queries around draws and the z-pass reports the title asks for: host samples are
// counted, turned into guest pixels, and written into the guest's report record by Present
// once the submission that holds them has completed.

#include <atomic>
#include <cmath>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t QUERY_COUNT = 8192;

} // namespace

int32_t D3D12Backend::BeginOcclusionQuery(uint32_t enable) {
    if (enable == 0 || !m_ready) {
        return -1;
    }
    if (!m_query_heap) {
        d3d::Ref<d3d::QueryHeap> heap;
        d3d::Ref<d3d::Resource> results;
        const void* mapped = nullptr;
        if (!d3d::Failed(d3d::CreateOcclusionQueryHeap(*m_device, QUERY_COUNT, heap)) &&
            !d3d::Failed(m_device->CreateCommittedResource(
                d3d::HeapType::Readback, d3d::ResourceDesc::Buffer(uint64_t{QUERY_COUNT} * 8),
                d3d::RESOURCE_STATE_COPY_DEST, nullptr, results))) {
            mapped = results->Map();
        }
        if (mapped == nullptr) {
            LOG_FIRST_FEW(1, 1, "d3d12: no occlusion queries, visibility tests stay pending");
            return -1;
        }
        m_query_heap = std::move(heap);
        m_query_results = std::move(results);
        m_query_values = static_cast<const uint64_t*>(mapped);
    }
    const uint32_t index = m_query_counter++ % QUERY_COUNT;
    d3d::BeginQuery(*m_list, *m_query_heap, index);
    ++m_sync_counters.occlusionQueries;
    return static_cast<int32_t>(index);
}

void D3D12Backend::EndOcclusionQuery(int32_t index) {
    if (index < 0 || !m_query_heap) {
        return;
    }
    const uint32_t i = static_cast<uint32_t>(index);
    d3d::EndQuery(*m_list, *m_query_heap, i);
    d3d::ResolveQueryData(*m_list, *m_query_heap, i, 1, *m_query_results, uint64_t{i} * 8);
    // Host samples become guest pixels.
    float divisor = 1.0f;
    const TargetRecord* target = m_bound_colour ? m_bound_colour : m_bound_depth;
    if (target && target->guestWidth != 0 && target->guestHeight != 0) {
        const double samples = target->resource ? target->resource->GetDesc().sampleCount : 1;
        divisor =
            static_cast<float>(samples * target->hostWidth * target->hostHeight /
                               (static_cast<double>(target->guestWidth) * target->guestHeight));
    }
    m_pending_queries.push_back({i, divisor});
}

void D3D12Backend::ClearReports() {
    m_pending_queries.clear();
}

void D3D12Backend::GetReport(uint32_t report) {
    m_reports.push_back({report, m_pending_queries, m_frames.NextFenceValue()});
}

void D3D12Backend::WriteReports() {
    if (m_reports.empty() || !m_frames.HasFence()) {
        return;
    }
    const uint64_t completed = m_frames.CompletedValue();
    while (!m_reports.empty() && m_reports.front().fenceValue <= completed) {
        const OcclusionReport& r = m_reports.front();
        double sum = 0;
        for (const PendingQuery& q : r.queries) {
            const double value = m_query_values ? static_cast<double>(m_query_values[q.index]) : 0;
            sum += value / q.divisor;
        }
        const uint32_t count = static_cast<uint32_t>(std::lround(sum));
        const uint32_t record[3] = {static_cast<uint32_t>(m_presented_frames), 0, count};
        if (guest::WriteBytes(r.address, record, sizeof record)) {
            // A guest polling the status sees the count first.
            if (uint32_t* status = guest::AtomicWord<uint32_t>(r.address + 12)) {
                std::atomic_ref<uint32_t>(*status).store(0, std::memory_order_release);
            }
            ++m_sync_counters.reportsWritten;
        } else {
            LOG_FIRST_FEW(8, 1, "d3d12: occlusion report at %08X is not writable", r.address);
        }
        m_reports.pop_front();
    }
}

} // namespace gpu
