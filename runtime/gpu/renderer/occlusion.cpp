// Occlusion queries around draws and the z-pass reports the title asks for: host samples are
// counted, turned into guest pixels, and written into the guest's report record by Present
// once the submission that holds them has completed.

#include "runtime/gpu/renderer/occlusion.h"

#include <atomic>
#include <cmath>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// Ring size: the results buffer takes 8 bytes per query, 65536 bytes in all.
constexpr uint32_t QUERY_COUNT = 8192;

} // namespace

// The heap and its readback buffer are made on the first call. A failure leaves the members null,
// so the next call tries again; its -1 passes through End as nothing to do.
int32_t OcclusionQueries::Begin(d3d::Device& device, d3d::GraphicsCommandList& list) {
    if (!m_heap) {
        d3d::Ref<d3d::QueryHeap> heap;
        d3d::Ref<d3d::Resource> results;
        const void* mapped = nullptr;
        if (!d3d::Failed(d3d::CreateOcclusionQueryHeap(device, QUERY_COUNT, heap)) &&
            !d3d::Failed(device.CreateCommittedResource(
                d3d::HeapType::Readback, d3d::ResourceDesc::Buffer(uint64_t{QUERY_COUNT} * 8),
                d3d::RESOURCE_STATE_COPY_DEST, nullptr, results))) {
            mapped = results->Map();
        }
        if (mapped == nullptr) {
            LOG_FIRST_FEW(1, 1, "d3d12: no occlusion queries, visibility tests stay pending");
            return -1;
        }
        // Set only once heap, buffer and mapping all exist, so a non-null m_heap means that
        // m_results and m_values are usable too.
        m_heap = std::move(heap);
        m_results = std::move(results);
        m_values = static_cast<const uint64_t*>(mapped);
    }
    // Indices go round: after 8191 comes 0 again. The counter's own wrap at 2^32 keeps the
    // sequence, since 8192 divides it.
    const uint32_t index = m_counter++ % QUERY_COUNT;
    d3d::BeginQuery(list, *m_heap, index);
    return static_cast<int32_t>(index);
}

void OcclusionQueries::End(d3d::GraphicsCommandList& list, int32_t index, float divisor) {
    if (index < 0 || !m_heap) {
        return;
    }
    const uint32_t i = static_cast<uint32_t>(index);
    d3d::EndQuery(list, *m_heap, i);
    // Query i lands at byte i * 8, which is m_values[i] on the CPU side: query 3 at byte 24.
    d3d::ResolveQueryData(list, *m_heap, i, 1, *m_results, uint64_t{i} * 8);
    m_pending.push_back({i, divisor});
}

// Takes a copy of the pending list and leaves the list as it was: without a ClearPending in
// between, a second report counts the same queries again plus the newer ones.
void OcclusionQueries::Report(uint32_t address, uint64_t fence_value) {
    m_reports.push_back({address, m_pending, fence_value});
}

uint32_t OcclusionQueries::WriteCompleted(uint64_t completed, uint32_t frame) {
    uint32_t written = 0;
    // Reports leave in the order they were queued, and the first unfinished one stops the loop, so
    // fence values must not fall from front to back.
    while (!m_reports.empty() && m_reports.front().fenceValue <= completed) {
        const OcclusionReport& r = m_reports.front();
        double sum = 0;
        for (const PendingQuery& q : r.queries) {
            const double value = m_values ? static_cast<double>(m_values[q.index]) : 0;
            sum += value / q.divisor;
        }
        // Rounded once over the whole sum: two queries of 5 samples with divisor 4 give 1.25 +
        // 1.25 = 2.5, hence 3, where rounding each would give 2.
        const uint32_t count = static_cast<uint32_t>(std::lround(sum));
        const uint32_t record[3] = {frame, 0, count};
        if (guest::WriteBytes(r.address, record, sizeof record)) {
            // A guest polling the status sees the count first.
            if (uint32_t* status = guest::AtomicWord<uint32_t>(r.address + 12)) {
                std::atomic_ref<uint32_t>(*status).store(0, std::memory_order_release);
            }
            ++written;
        } else {
            LOG_FIRST_FEW(8, 1, "d3d12: occlusion report at %08X is not writable", r.address);
        }
        // Dropped even when the write failed, so a bad address can't hold up the reports behind
        // it. It comes last because r refers to this element.
        m_reports.pop_front();
    }
    return written;
}

void OcclusionQueries::Release() {
    m_reports.clear();
    m_values = nullptr;
    m_results.reset();
    m_heap.reset();
}

int32_t D3D12Backend::BeginOcclusionQuery(uint32_t enable) {
    if (enable == 0 || !m_ready) {
        return -1;
    }
    const int32_t index = m_occlusion.Begin(*m_device, *m_list);
    if (index >= 0) {
        ++m_sync_counters.occlusionQueries;
    }
    return index;
}

void D3D12Backend::EndOcclusionQuery(int32_t index) {
    if (index < 0) {
        return;
    }
    // Host samples become guest pixels.
    float divisor = 1.0f;
    const TargetRecord* target = m_bound_colour ? m_bound_colour : m_bound_depth;
    if (target && target->guestWidth != 0 && target->guestHeight != 0) {
        const double samples = target->resource ? target->resource->GetDesc().sampleCount : 1;
        // Samples per guest pixel: 4 samples on a 2560x1440 host target for a 1280x720 guest one
        // give 16. With no target bound the divisor stays 1.
        divisor =
            static_cast<float>(samples * target->hostWidth * target->hostHeight /
                               (static_cast<double>(target->guestWidth) * target->guestHeight));
    }
    m_occlusion.End(*m_list, index, divisor);
}

// Empties only the list of pending queries; reports already queued hold their own copies and are
// still written.
void D3D12Backend::ClearReports() {
    m_occlusion.ClearPending();
}

void D3D12Backend::GetReport(uint32_t report) {
    m_occlusion.Report(report, m_frames.NextFenceValue());
}

void D3D12Backend::WriteReports() {
    if (!m_occlusion.HasReports() || !m_frames.HasFence()) {
        return;
    }
    m_sync_counters.reportsWritten += m_occlusion.WriteCompleted(
        m_frames.CompletedValue(), static_cast<uint32_t>(m_presented_frames));
}

} // namespace gpu
