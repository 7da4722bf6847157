/*
 * Hands out CPU-writable, GPU-addressable memory for one frame slot by advancing an offset through
 * the slot's mapped buffer. A request that no longer fits gets a committed buffer of its own and
 * leaves the offset alone, so later, smaller requests can still use the space left.
 */
#include "runtime/gpu/renderer/d3d12_backend.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint64_t OVERFLOW_GRANULE = 0x10000;

} // namespace

bool D3D12Backend::AllocateUpload(UploadAllocation& out, uint64_t size, uint64_t alignment) {
    FrameSlot& slot = CurrentSlot();
    m_counters.bytesAllocated += size;
    const uint64_t align = alignment ? alignment : 1;
    // Rounds up by division, so the alignment need not be a power of two: 100 used bytes aligned
    // to 256 start at 256.
    const uint64_t offset = (slot.uploadUsed + align - 1) / align * align;
    if (offset + size <= UPLOAD_RING_BYTES) {
        slot.uploadUsed = offset + size;
        out = {slot.uploadBuffer.get(), offset, slot.uploadPointer + offset,
               slot.uploadBuffer->GetGPUVirtualAddress() + offset};
        return true;
    }
    // An allocation that does not fit gets a buffer of its own, released with the slot.
    const uint64_t bytes = (size + OVERFLOW_GRANULE - 1) / OVERFLOW_GRANULE * OVERFLOW_GRANULE;
    d3d::Ref<d3d::Resource> buffer;
    if (d3d::Failed(m_device->CreateCommittedResource(
            d3d::HeapType::Upload, d3d::ResourceDesc::Buffer(bytes),
            d3d::RESOURCE_STATE_GENERIC_READ, nullptr, buffer)) ||
        !buffer->Map()) {
        out = {};
        return false;
    }
    ++m_counters.overflowBuffers;
    // Filled before the move below, which empties the local reference.
    out = {buffer.get(), 0, static_cast<uint8_t*>(buffer->Map()), buffer->GetGPUVirtualAddress()};
    DeferRelease(std::move(buffer));
    return true;
}

} // namespace gpu
