// Late copies: GPU copies of a target made where the title locked it with NOOVERWRITE, so that
// its next such lock finds the pixels without waiting for the GPU. Three slots an address keep
// one copy in flight while an older one is read.

#include <cstring>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// A copy is served while fewer frames than this have been presented since it was made.
constexpr uint64_t LATE_COPY_FRAMES = 5;

} // namespace

// Records a GPU copy of the colour target at `data` into the next of its three readback buffers,
// without waiting for anything. The commands only run with the next submission, so the pixels
// serve a later HasFinishedCopy and not the lock that asked for them.
void D3D12Backend::PrepareLateCopy(uint32_t data) {
    if (!m_ready) {
        return;
    }
    TargetRecord* found = m_target_cache.FindAt(data, TARGET_COLOUR);
    if (!found || !TargetIsRecent(data)) {
        return;
    }
    const uint64_t start = SteadyNs();
    TargetRecord& record = *found;
    ++m_counters.lateCopies;
    record.hash = ContentHash(data, record.byteSize);
    record.savedPixels.clear();
    m_late_copies.Update(data, [&](LateCopy& late) {
        // Buffer size and row pitch follow from the target's size, so a change makes all three
        // slots useless. The old buffers go through DeferRelease because the GPU may still be
        // copying into them. The whole record then starts afresh, including the slots' fence
        // values and lastConsumed.
        if (late.width != record.guestWidth || late.height != record.guestHeight) {
            if (PerfSwitch()) {
                LOG_FIRST_FEW(16, 1, "perf: late %08X ring reset, %ux%u -> %ux%u", data, late.width,
                              late.height, record.guestWidth, record.guestHeight);
            }
            for (LateCopy::Slot& slot : late.slots) {
                DeferRelease(std::move(slot.buffer));
            }
            DeferRelease(std::move(late.resolveTexture));
            late = LateCopy{};
            late.resolveState = d3d::RESOURCE_STATE_COPY_SOURCE;
            late.width = record.guestWidth;
            late.height = record.guestHeight;
        }
        late.guestFormat = record.guestFormat;
        late.guestPitch = record.guestPitch;
        LateCopy::Slot& slot = late.slots[late.nextSlot];
        // A slot is reused only when the GPU has finished its last copy; otherwise this call
        // records none. If 7 is completed and three calls have stamped all slots with 8, a fourth
        // call before the submission finds 8 > 7 and skips.
        if (slot.fenceValue <= m_frames.CompletedValue()) {
            d3d::Resource* source = record.resource.get();
            // The readback must have the guest's size. A target of that size is copied directly,
            // while one held at another host size is first resolved into a texture that is kept,
            // with its state, for the next call.
            if (record.guestWidth == record.hostWidth && record.guestHeight == record.hostHeight) {
                Transition(*source, record.state, d3d::RESOURCE_STATE_COPY_SOURCE);
            } else {
                late.resolveTexture = ResolveToGuestSize(
                    *record.resource, record.state, record.format, record.guestWidth,
                    record.guestHeight, std::move(late.resolveTexture), &late.resolveState);
                source = late.resolveTexture.get();
            }
            if (source != nullptr) {
                d3d::PlacedSubresourceFootprint footprint{};
                uint64_t total = 0;
                m_device->GetCopyableFootprints(source->GetDesc(), 0, 1, 0, &footprint, nullptr,
                                                nullptr, &total);
                // Made on a slot's first use and kept for later copies. On failure nextSlot stays
                // where it is, so the next call tries the same slot again.
                if (!slot.buffer && d3d::Failed(m_device->CreateCommittedResource(
                                        d3d::HeapType::Readback, d3d::ResourceDesc::Buffer(total),
                                        d3d::RESOURCE_STATE_COPY_DEST, nullptr, slot.buffer))) {
                    slot.buffer.reset();
                } else {
                    m_list->CopyTextureRegion(
                        d3d::TextureCopyLocation::Footprint(slot.buffer.get(), footprint), 0, 0, 0,
                        d3d::TextureCopyLocation::Subresource(source), nullptr);
                    // D3D12 aligns rows in a buffer to 256 bytes, so 100 pixels of 4 bytes take
                    // 512, not 400. The reader needs this pitch beside the guest's own.
                    late.rowPitch = footprint.footprint.rowPitch;
                    // The copy is only recorded here. The stamp holds because the next Signal
                    // raises the fence to exactly this value, so this list must be submitted
                    // before that Signal.
                    slot.fenceValue = m_frames.NextFenceValue(); // the next submission's value
                    slot.presentedFrame = m_presented_frames;
                    late.nextSlot = (late.nextSlot + 1) % 3;
                }
            }
        }
    });
    m_counters.syncNs += SteadyNs() - start;
}

// The title thread, under the D3D lock.
bool D3D12Backend::HasFinishedCopy(uint32_t data) {
    // Picks the finished, recent slot with the highest fence value and writes its pixels to guest
    // memory unless that was done before. It never waits; false sends LockNoOverwrite to ReadBack.
    return m_late_copies.Find(data, [&](LateCopy& late) {
        if (!m_frames.HasFence()) {
            return false;
        }
        const uint64_t completed = m_frames.CompletedValue();
        const uint64_t now = m_presented_publication.load(std::memory_order_acquire);
        LateCopy::Slot* best = nullptr;
        for (LateCopy::Slot& slot : late.slots) {
            // A copy made in frame 10 serves up to frame 14. The test for at least 1 leaves out
            // slots that have never received a copy, whose value of 0 would otherwise count as
            // completed.
            if (now - slot.presentedFrame < LATE_COPY_FRAMES && slot.fenceValue >= 1 &&
                slot.fenceValue <= completed && (!best || slot.fenceValue > best->fenceValue)) {
                best = &slot;
            }
        }
        if (best == nullptr) {
            if (PerfSwitch()) {
                LOG_FIRST_FEW(16, 1,
                              "perf: late %08X nothing finished: done %llu now %llu, slots "
                              "%llu/%llu %llu/%llu %llu/%llu",
                              data, static_cast<unsigned long long>(completed),
                              static_cast<unsigned long long>(now),
                              static_cast<unsigned long long>(late.slots[0].fenceValue),
                              static_cast<unsigned long long>(late.slots[0].presentedFrame),
                              static_cast<unsigned long long>(late.slots[1].fenceValue),
                              static_cast<unsigned long long>(late.slots[1].presentedFrame),
                              static_cast<unsigned long long>(late.slots[2].fenceValue),
                              static_cast<unsigned long long>(late.slots[2].presentedFrame));
            }
            return false;
        }
        // Fence values only grow, so one no higher than lastConsumed has been delivered. Writing
        // it again would overwrite whatever has changed in guest memory since.
        if (best->fenceValue <= late.lastConsumed) {
            return true; // its pixels are in guest memory already
        }
        const auto* bytes =
            best->buffer ? static_cast<const uint8_t*>(best->buffer->Map()) : nullptr;
        if (bytes == nullptr || late.height == 0 ||
            !WriteGuestPixels(data, late.guestFormat, late.guestPitch, bytes, late.rowPitch,
                              late.width, late.height)) {
            return false;
        }
        // Set only after the write succeeded, so a failed one can be tried again by a later lock.
        late.lastConsumed = best->fenceValue;
        return true;
    });
}

void D3D12Backend::ReleaseCopyState() {
    m_late_copies.Clear();
    m_occlusion.Release();
    m_capture.Release();
}

// The finished copy is looked for before a new one is recorded, since recording may reuse a slot
// that could still be served. A new copy is requested on either path, so that the next lock has
// one to find.
void D3D12Backend::LockNoOverwrite(uint32_t data) {
    if (!HasFinishedCopy(data)) {
        ReadBack(data, 0);
    }
    PrepareLateCopy(data);
}

} // namespace gpu
