#pragma once

// The late copies' records: one per guest data address, three GPU copies each, guarded with
// every field by one lock. The render thread makes the copies, the title thread reads them.

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "host/d3d12/resource.h"

namespace gpu {

// One address's copies: three slots keep one copy in flight while an older one is read.
struct LateCopy {
    struct Slot {
        host::d3d12::Ref<host::d3d12::Resource> buffer;
        uint64_t fenceValue = 0; // 0 = empty
        uint64_t presentedFrame = 0;
    };
    std::array<Slot, 3> slots;
    host::d3d12::Ref<host::d3d12::Resource> resolveTexture;
    uint32_t resolveState = 0;
    uint64_t lastConsumed = 0;
    uint32_t width = 0, height = 0;
    uint32_t rowPitch = 0;
    uint32_t nextSlot = 0;
    uint32_t guestFormat = 0, guestPitch = 0;
};

class LateCopies {
public:
    // Runs `change` on the record of `data`, made empty when new, under the lock.
    template <typename F>
    void Update(uint32_t data, F change) {
        std::lock_guard lock(m_lock);
        change(m_copies[data]);
    }
    // Runs `use` on the record of `data` under the lock and gives its answer; false when there
    // is none.
    template <typename F>
    bool Find(uint32_t data, F use) {
        std::lock_guard lock(m_lock);
        const auto found = m_copies.find(data);
        return found != m_copies.end() && use(found->second);
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_copies.clear();
    }

private:
    std::mutex m_lock;
    std::unordered_map<uint32_t, LateCopy> m_copies;
};

} // namespace gpu
