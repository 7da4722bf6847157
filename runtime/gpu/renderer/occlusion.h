#pragma once

// The occlusion queries around draws and the z-pass reports the title asks for: host samples are
// counted per draw, turned into guest pixels, and written into the guest's report record once
// the submission that holds them has completed. Render thread only.

#include <cstdint>
#include <deque>
#include <vector>

#include "host/d3d12/command_list.h"
#include "host/d3d12/device.h"
#include "host/d3d12/query_heap.h"
#include "host/d3d12/resource.h"

namespace gpu {

class OcclusionQueries {
public:
    // A query begun on `list`: its index, or -1 when no query heap could be made.
    int32_t Begin(host::d3d12::Device& device, host::d3d12::GraphicsCommandList& list);
    // Ends query `index` (-1: nothing) and resolves it; its samples count `1 / divisor` guest
    // pixels each.
    void End(host::d3d12::GraphicsCommandList& list, int32_t index, float divisor);
    // The queries since the last clear go into the report at guest `address`, ready once the
    // fence reaches `fence_value`.
    void ClearPending() { m_pending.clear(); }
    void Report(uint32_t address, uint64_t fence_value);
    bool HasReports() const { return !m_reports.empty(); }
    // Writes the reports whose fence value `completed` has reached, stamped `frame`; how many
    // were written.
    uint32_t WriteCompleted(uint64_t completed, uint32_t frame);
    // At destruction: the reports, the results and the heap.
    void Release();

private:
    struct PendingQuery {
        uint32_t index = 0;
        float divisor = 1.0f;
    };
    struct OcclusionReport {
        uint32_t address = 0;
        std::vector<PendingQuery> queries;
        uint64_t fenceValue = 0;
    };
    host::d3d12::Ref<host::d3d12::QueryHeap> m_heap;
    host::d3d12::Ref<host::d3d12::Resource> m_results;
    const uint64_t* m_values = nullptr;
    uint32_t m_counter = 0;
    std::vector<PendingQuery> m_pending;
    std::deque<OcclusionReport> m_reports;
};

} // namespace gpu
