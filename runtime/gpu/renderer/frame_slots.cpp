/*
 * Hands out per-frame GPU memory, view indices and delayed releases from a rotating set of slots.
 * Allocate, TakeViews and DeferRelease draw on the current slot, Signal stamps it with the fence
 * value of its submitted work, and Retire waits for that value before emptying it. NextFrame
 * therefore has to be followed by Retire before the new slot is filled. DropReleases and Destroy
 * do not wait, so the GPU must have finished beforehand.
 */
#include "runtime/gpu/renderer/frame_slots.h"

#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint64_t OVERFLOW_GRANULE = 0x10000;

} // namespace

const char* FrameSlots::Create(d3d::Device& device) {
    for (Slot& slot : m_slots) {
        if (d3d::Failed(device.CreateCommandAllocator(slot.m_allocator))) {
            return "a command allocator";
        }
        // The ring stays mapped, and Allocate hands out addresses inside m_upload_pointer without
        // mapping again.
        if (d3d::Failed(device.CreateCommittedResource(
                d3d::HeapType::Upload, d3d::ResourceDesc::Buffer(UPLOAD_RING_BYTES),
                d3d::RESOURCE_STATE_GENERIC_READ, nullptr, slot.m_upload_buffer)) ||
            !(slot.m_upload_pointer = static_cast<uint8_t*>(slot.m_upload_buffer->Map()))) {
            return "an upload ring";
        }
    }
    if (d3d::Failed(device.CreateFence(0, m_fence))) {
        return "the fence";
    }
    return nullptr;
}

void FrameSlots::DropReleases() {
    for (Slot& slot : m_slots) {
        slot.m_deferred_releases.clear();
    }
}

void FrameSlots::Destroy() {
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        it->m_upload_buffer.reset();
        it->m_allocator.reset();
    }
    m_fence.reset();
}

void FrameSlots::DeferRelease(d3d::AnyRef object) {
    if (object) {
        Current().m_deferred_releases.push_back(std::move(object));
    }
}

FrameSlots::Upload FrameSlots::Allocate(d3d::Device& device, UploadAllocation& out, uint64_t size,
                                        uint64_t alignment) {
    Slot& slot = Current();
    const uint64_t align = alignment ? alignment : 1;
    // Rounds up by division, so the alignment need not be a power of two: with 100 bytes used and
    // an alignment of 256 the offset is 256.
    const uint64_t offset = (slot.m_upload_used + align - 1) / align * align;
    if (offset + size <= UPLOAD_RING_BYTES) {
        slot.m_upload_used = offset + size;
        out = {slot.m_upload_buffer.get(), offset, slot.m_upload_pointer + offset,
               slot.m_upload_buffer->GetGPUVirtualAddress() + offset};
        return Upload::Ring;
    }
    // Whole multiples of 64 KiB: 70,000 bytes take a buffer of 131,072.
    const uint64_t bytes = (size + OVERFLOW_GRANULE - 1) / OVERFLOW_GRANULE * OVERFLOW_GRANULE;
    d3d::Ref<d3d::Resource> buffer;
    if (d3d::Failed(
            device.CreateCommittedResource(d3d::HeapType::Upload, d3d::ResourceDesc::Buffer(bytes),
                                           d3d::RESOURCE_STATE_GENERIC_READ, nullptr, buffer)) ||
        !buffer->Map()) {
        out = {};
        return Upload::Failed;
    }
    // `out` holds plain pointers and is filled before the move. The slot's release list then owns
    // the buffer, so the allocation is valid only until that list is cleared.
    out = {buffer.get(), 0, static_cast<uint8_t*>(buffer->Map()), buffer->GetGPUVirtualAddress()};
    DeferRelease(std::move(buffer));
    return Upload::OwnBuffer;
}

uint32_t FrameSlots::TakeViews(uint32_t count, bool& wrapped) {
    Slot& slot = Current();
    // The views of one call must be contiguous, so a run that does not fit starts again at 0 and
    // is not split: 0x7FF0 used plus 0x20 asked passes 0x8000. `count` itself must not exceed
    // VIEW_RING_PER_SLOT, or the run would reach into another slot's share.
    wrapped = slot.m_descriptor_ring_used + count > VIEW_RING_PER_SLOT;
    if (wrapped) {
        LOG_FIRST_FEW(4, 1, "d3d12: descriptor ring wrapped within a frame");
        // Views are copied into the command list when it draws, so restarting the ring never
        // changes what recorded work reads.
        slot.m_descriptor_ring_used = 0;
    }
    const uint32_t first = static_cast<uint32_t>(m_frame_index % FRAME_SLOTS) * VIEW_RING_PER_SLOT +
                           slot.m_descriptor_ring_used;
    slot.m_descriptor_ring_used += count;
    return first;
}

void FrameSlots::Signal(d3d::CommandQueue& queue) {
    // Raised before use, so the first value is 1 and 0 can mean a slot that was never submitted.
    // It also makes the value equal to what NextFenceValue promised while the work was being
    // recorded.
    ++m_fence_value;
    queue.Signal(*m_fence, m_fence_value);
    Current().m_fence_value = m_fence_value;
}

void FrameSlots::Retire() {
    Slot& slot = Current();
    if (slot.m_fence_value != 0 && m_fence->GetCompletedValue() < slot.m_fence_value) {
        m_fence->WaitForValue(slot.m_fence_value);
    }
    // The wait has to come first: D3D12 forbids resetting an allocator while the GPU still runs
    // its commands, and the deferred objects and upload bytes may be in use until then.
    slot.m_allocator->Reset();
    slot.m_deferred_releases.clear();
    slot.m_upload_used = 0;
    slot.m_descriptor_ring_used = 0;
}

void FrameSlots::WaitForAll() {
    for (Slot& slot : m_slots) {
        if (slot.m_fence_value != 0) {
            m_fence->WaitForValue(slot.m_fence_value);
        }
    }
}

} // namespace gpu
