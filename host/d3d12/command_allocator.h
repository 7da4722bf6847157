#pragma once

// The memory of recorded commands. Reset only once the GPU has finished every list recorded
// from it.

#include <memory>

namespace host::d3d12 {

struct AllocatorImpl;

class CommandAllocator {
public:
    explicit CommandAllocator(std::unique_ptr<AllocatorImpl> impl);
    ~CommandAllocator();
    CommandAllocator(const CommandAllocator&) = delete;
    CommandAllocator& operator=(const CommandAllocator&) = delete;

    bool Reset();

    AllocatorImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<AllocatorImpl> m_impl;
};

} // namespace host::d3d12
