#pragma once

// The host memory a command allocator's recorded commands live in. The driver allocates a small
// block for every recorded command and frees them all when the allocator is reset; this keeps the
// freed blocks on lists by size, so that a warm frame records without calling malloc or free.
// The thread that uses the allocator (the platform has it used by one thread at a time) takes
// and returns blocks without a lock; a block freed on another thread waits on a locked list of
// its own until the user's thread runs out and takes the lot at once.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

namespace host::d3d12 {

class CommandMemory {
public:
    CommandMemory();
    ~CommandMemory();
    CommandMemory(const CommandMemory&) = delete;
    CommandMemory& operator=(const CommandMemory&) = delete;

    // Callbacks for the command pool; the pool must be destroyed before this object.
    const VkAllocationCallbacks* Callbacks() const { return &m_callbacks; }

    // The calling thread becomes the allocator's user: called where the allocator is made, reset
    // and recorded into, each after the previous user is done with it.
    void Claim();

    void* Allocate(size_t size, size_t alignment);
    void* Reallocate(void* block, size_t size, size_t alignment);
    void Free(void* block);

private:
    // Blocks up to 4 KiB in 64-byte steps are kept; larger or more aligned ones go to the system.
    static constexpr size_t STEP = 64;
    static constexpr size_t CLASSES = 64;

    struct Header;
    bool OnUserThread() const {
        return m_user.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void TakeForeign();

    std::atomic<std::thread::id> m_user;
    Header* m_free[CLASSES] = {}; // the user's thread only
    std::mutex m_lock;
    Header* m_foreign[CLASSES] = {}; // under m_lock
    std::atomic<bool> m_has_foreign{false};
    VkAllocationCallbacks m_callbacks{this,         AllocateCallback, ReallocateCallback,
                                      FreeCallback, nullptr,          nullptr};

    static void* VKAPI_CALL AllocateCallback(void* user, size_t size, size_t alignment,
                                             VkSystemAllocationScope);
    static void* VKAPI_CALL ReallocateCallback(void* user, void* block, size_t size,
                                               size_t alignment, VkSystemAllocationScope);
    static void VKAPI_CALL FreeCallback(void* user, void* block);
};

} // namespace host::d3d12
