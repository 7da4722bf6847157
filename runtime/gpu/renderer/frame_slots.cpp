#include "runtime/gpu/renderer/frame_slots.h"

#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint64_t OVERFLOW_GRANULE = 0x10000;

} // namespace

const char* FrameSlots::Create(d3d::Device& device) {
    for (Slot& slot : m_slots) {
        if (d3d::Failed(device.CreateCommandAllocator(slot.allocator))) {
            return "a command allocator";
        }
        if (d3d::Failed(device.CreateCommittedResource(
                d3d::HeapType::Upload, d3d::ResourceDesc::Buffer(UPLOAD_RING_BYTES),
                d3d::RESOURCE_STATE_GENERIC_READ, nullptr, slot.uploadBuffer)) ||
            !(slot.uploadPointer = static_cast<uint8_t*>(slot.uploadBuffer->Map()))) {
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
        slot.deferredReleases.clear();
    }
}

void FrameSlots::Destroy() {
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        it->uploadBuffer.reset();
        it->allocator.reset();
    }
    m_fence.reset();
}

void FrameSlots::DeferRelease(d3d::AnyRef object) {
    if (object) {
        Current().deferredReleases.push_back(std::move(object));
    }
}

FrameSlots::Upload FrameSlots::Allocate(d3d::Device& device, UploadAllocation& out, uint64_t size,
                                        uint64_t alignment) {
    Slot& slot = Current();
    const uint64_t align = alignment ? alignment : 1;
    const uint64_t offset = (slot.uploadUsed + align - 1) / align * align;
    if (offset + size <= UPLOAD_RING_BYTES) {
        slot.uploadUsed = offset + size;
        out = {slot.uploadBuffer.get(), offset, slot.uploadPointer + offset,
               slot.uploadBuffer->GetGPUVirtualAddress() + offset};
        return Upload::Ring;
    }
    const uint64_t bytes = (size + OVERFLOW_GRANULE - 1) / OVERFLOW_GRANULE * OVERFLOW_GRANULE;
    d3d::Ref<d3d::Resource> buffer;
    if (d3d::Failed(
            device.CreateCommittedResource(d3d::HeapType::Upload, d3d::ResourceDesc::Buffer(bytes),
                                           d3d::RESOURCE_STATE_GENERIC_READ, nullptr, buffer)) ||
        !buffer->Map()) {
        out = {};
        return Upload::Failed;
    }
    out = {buffer.get(), 0, static_cast<uint8_t*>(buffer->Map()), buffer->GetGPUVirtualAddress()};
    DeferRelease(std::move(buffer));
    return Upload::OwnBuffer;
}

uint32_t FrameSlots::TakeViews(uint32_t count, bool& wrapped) {
    Slot& slot = Current();
    wrapped = slot.descriptorRingUsed + count > VIEW_RING_PER_SLOT;
    if (wrapped) {
        LOG_FIRST_FEW(4, 1, "d3d12: descriptor ring wrapped within a frame");
        // Views are copied into the command list when it draws, so restarting the ring never
        // changes what recorded work reads.
        slot.descriptorRingUsed = 0;
    }
    const uint32_t first = static_cast<uint32_t>(m_frame_index % FRAME_SLOTS) * VIEW_RING_PER_SLOT +
                           slot.descriptorRingUsed;
    slot.descriptorRingUsed += count;
    return first;
}

void FrameSlots::Signal(d3d::CommandQueue& queue) {
    ++m_fence_value;
    queue.Signal(*m_fence, m_fence_value);
    Current().fenceValue = m_fence_value;
}

void FrameSlots::Retire() {
    Slot& slot = Current();
    if (slot.fenceValue != 0 && m_fence->GetCompletedValue() < slot.fenceValue) {
        m_fence->WaitForValue(slot.fenceValue);
    }
    slot.allocator->Reset();
    slot.deferredReleases.clear();
    slot.uploadUsed = 0;
    slot.descriptorRingUsed = 0;
}

void FrameSlots::WaitForAll() {
    for (Slot& slot : m_slots) {
        if (slot.fenceValue != 0) {
            m_fence->WaitForValue(slot.fenceValue);
        }
    }
}

} // namespace gpu
