#pragma once

// A descriptor heap: a fixed array of views or samplers addressed by handles. The renderer
// writes descriptors into it and names tables by their first handle; the command list copies
// what a table holds when it draws, so a descriptor may be rewritten once the draw is recorded.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct HeapImpl;

class DescriptorHeap {
public:
    explicit DescriptorHeap(std::unique_ptr<HeapImpl> impl);
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    CpuDescriptorHandle GetCPUDescriptorHandleForHeapStart() const;
    GpuDescriptorHandle GetGPUDescriptorHandleForHeapStart() const;
    uint32_t Count() const;
    // Takes the object a sampler slot holds, so that it can outlive GPU work still using it;
    // null for an empty slot or a view.
    AnyRef TakeSampler(uint32_t index);

    HeapImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<HeapImpl> m_impl;
};

} // namespace host::d3d12
