#pragma once

// A fence: a 64-bit value the queue raises as work completes. GetCompletedValue may be asked
// from any thread.

#include <cstdint>
#include <memory>

namespace host::d3d12 {

struct FenceImpl;

class Fence {
public:
    explicit Fence(std::unique_ptr<FenceImpl> impl);
    ~Fence();
    Fence(const Fence&) = delete;
    Fence& operator=(const Fence&) = delete;

    uint64_t GetCompletedValue() const;
    // The event wait of the platform: blocks until the value is reached or timeout_ns passed;
    // false on a time-out or a lost device.
    bool WaitForValue(uint64_t value, uint64_t timeout_ns = UINT64_MAX) const;

    FenceImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<FenceImpl> m_impl;
};

} // namespace host::d3d12
