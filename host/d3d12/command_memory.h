#pragma once

// The host memory a command allocator's recorded commands live in. The driver allocates a small
// block for every recorded command and frees them all when the allocator is reset; this keeps the
// freed blocks on lists by size, so that a warm frame records without calling malloc or free.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace host::d3d12 {

class CommandMemory {
public:
    CommandMemory() = default;
    ~CommandMemory();
    CommandMemory(const CommandMemory&) = delete;
    CommandMemory& operator=(const CommandMemory&) = delete;

    // Callbacks for the command pool; the pool must be destroyed before this object.
    const VkAllocationCallbacks* Callbacks() const { return &m_callbacks; }

    void* Allocate(size_t size, size_t alignment);
    void* Reallocate(void* block, size_t size, size_t alignment);
    void Free(void* block);

private:
    // Blocks up to 4 KiB in 64-byte steps are kept; larger or more aligned ones go to the system.
    static constexpr size_t STEP = 64;
    static constexpr size_t CLASSES = 64;

    std::mutex m_lock; // the driver may free on another thread than the one that records
    std::vector<void*> m_free[CLASSES];
    VkAllocationCallbacks m_callbacks{this,         AllocateCallback, ReallocateCallback,
                                      FreeCallback, nullptr,          nullptr};

    static void* VKAPI_CALL AllocateCallback(void* user, size_t size, size_t alignment,
                                             VkSystemAllocationScope);
    static void* VKAPI_CALL ReallocateCallback(void* user, void* block, size_t size,
                                               size_t alignment, VkSystemAllocationScope);
    static void VKAPI_CALL FreeCallback(void* user, void* block);
};

} // namespace host::d3d12
