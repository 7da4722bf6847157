#pragma once

// Occlusion queries that count samples, and the list operations that use them. A query is
// begun and ended outside any rendering scope, so it spans whole scopes of the draws between.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct QueryHeapImpl;
class Device;
class GraphicsCommandList;
class Resource;

class QueryHeap {
public:
    explicit QueryHeap(std::unique_ptr<QueryHeapImpl> impl);
    ~QueryHeap();
    QueryHeap(const QueryHeap&) = delete;
    QueryHeap& operator=(const QueryHeap&) = delete;

    uint32_t Count() const;
    QueryHeapImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<QueryHeapImpl> m_impl;
};

// `count` occlusion queries that count samples (exactly, when the device can).
Result CreateOcclusionQueryHeap(Device& device, uint32_t count, Ref<QueryHeap>& out);

void BeginQuery(GraphicsCommandList& list, QueryHeap& heap, uint32_t index);
void EndQuery(GraphicsCommandList& list, QueryHeap& heap, uint32_t index);
// Writes the sample counts of queries first .. first + count - 1 as u64 into `buffer` at
// `offset`, once they are known on the GPU.
void ResolveQueryData(GraphicsCommandList& list, QueryHeap& heap, uint32_t first, uint32_t count,
                      Resource& buffer, uint64_t offset);

} // namespace host::d3d12
