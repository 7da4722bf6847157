#pragma once

// The direct queue: runs closed command lists in order and signals fences.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct QueueImpl;
class Fence;
class GraphicsCommandList;

class CommandQueue {
public:
    explicit CommandQueue(std::unique_ptr<QueueImpl> impl);
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    Result ExecuteCommandList(GraphicsCommandList& list);
    // Raises the fence to value once everything submitted before has completed.
    Result Signal(Fence& fence, uint64_t value);
    // Waits until everything submitted so far has completed; false on a time-out.
    bool WaitIdle(uint64_t timeout_ns) const;

    QueueImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<QueueImpl> m_impl;
};

} // namespace host::d3d12
