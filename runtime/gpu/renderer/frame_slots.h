#pragma once

// The renderer's frame slots: each one's command allocator, upload ring and share of the view
// heap, and the objects it releases once the GPU has finished its work, with the one fence that
// says so. The renderer records into the current slot and moves to the next at each frame.

#include <array>
#include <cstdint>
#include <vector>

#include "host/d3d12/command_allocator.h"
#include "host/d3d12/command_queue.h"
#include "host/d3d12/device.h"
#include "host/d3d12/fence.h"
#include "host/d3d12/resource.h"

namespace gpu {

inline constexpr uint32_t FRAME_SLOTS = 3;
inline constexpr uint64_t UPLOAD_RING_BYTES = 0x4000000;
inline constexpr uint32_t VIEW_RING_PER_SLOT = 0x8000;

// The upload space of one allocation.
struct UploadAllocation {
    host::d3d12::Resource* buffer = nullptr;
    uint64_t offset = 0;
    uint8_t* cpu = nullptr;
    uint64_t gpu = 0;
};

class FrameSlots {
public:
    // One slot, changed only by FrameSlots.
    class Slot {
    public:
        host::d3d12::CommandAllocator& Allocator() const { return *m_allocator; }
        uint64_t UploadUsed() const { return m_upload_used; }
        size_t DeferredReleaseCount() const { return m_deferred_releases.size(); }
        // Tests stand in for draws that filled the upload ring this far.
        void SetUploadUsed(uint64_t bytes) { m_upload_used = bytes; }

    private:
        friend class FrameSlots;
        host::d3d12::Ref<host::d3d12::CommandAllocator> m_allocator;
        host::d3d12::Ref<host::d3d12::Resource> m_upload_buffer;
        uint8_t* m_upload_pointer = nullptr;
        uint64_t m_upload_used = 0;
        uint64_t m_fence_value = 0;
        std::vector<host::d3d12::AnyRef> m_deferred_releases;
        uint32_t m_descriptor_ring_used = 0;
    };

    // Each slot's allocator and upload ring, then the fence: the name of what could not be made,
    // or null.
    const char* Create(host::d3d12::Device& device);
    // At destruction, around the command list's release: first every slot's deferred releases,
    // then the rings, allocators and fence.
    void DropReleases();
    void Destroy();

    Slot& Current() { return m_slots[m_frame_index % FRAME_SLOTS]; }
    uint64_t FrameIndex() const { return m_frame_index; }
    // The next frame's slot becomes current; Retire waits for the GPU before it is reused.
    void NextFrame() { ++m_frame_index; }

    // `object` lives until the GPU has finished the current slot's work.
    void DeferRelease(host::d3d12::AnyRef object);
    enum class Upload : uint8_t { Ring, OwnBuffer, Failed };
    // `size` bytes at `alignment` of the current slot's upload ring; an allocation that does not
    // fit gets a buffer of its own, released with the slot.
    Upload Allocate(host::d3d12::Device& device, UploadAllocation& out, uint64_t size,
                    uint64_t alignment);
    // The first of `count` views of the current slot's share of the view heap. wrapped: the
    // share was used up and starts again.
    uint32_t TakeViews(uint32_t count, bool& wrapped);

    // Raises the fence after the work just submitted from the current slot.
    void Signal(host::d3d12::CommandQueue& queue);
    // Waits until the GPU has finished the current slot's work, then empties the slot: its
    // allocator reset, its releases dropped, its rings unused.
    void Retire();
    // Waits until the GPU has finished every slot's work.
    void WaitForAll();
    bool HasFence() const { return m_fence != nullptr; }
    uint64_t CompletedValue() const { return m_fence->GetCompletedValue(); }
    // The value the next Signal raises the fence to.
    uint64_t NextFenceValue() const { return m_fence_value + 1; }

private:
    std::array<Slot, FRAME_SLOTS> m_slots;
    uint64_t m_frame_index = 0;
    host::d3d12::Ref<host::d3d12::Fence> m_fence;
    uint64_t m_fence_value = 0;
};

} // namespace gpu
