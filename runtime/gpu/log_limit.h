#pragma once

// Messages that can repeat are written for their first few occurrences only; each call site
// keeps its own counter.

#include <atomic>
#include <cstdint>

namespace gpu {

class LogLimit {
public:
    // True for the first `first_few` calls of this counter.
    bool Take(uint32_t first_few) {
        return m_count.fetch_add(1, std::memory_order_relaxed) < first_few;
    }
    uint32_t Count() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_count{0};
};

} // namespace gpu
