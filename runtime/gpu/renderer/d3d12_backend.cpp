/*
 * Keeps the life cycle of the Direct3D 12 renderer: teardown, resource states, the open command
 * list, the gamma table and the swap chain's size and flags. Work is recorded into one list, and
 * SubmitAndWait closes it, executes it, signals the frame's fence and reopens it on the current
 * slot. Reopening wipes what the list had bound, so the remembered targets and reusable draw
 * inputs are forgotten with it. Gamma and brightness changes only mark the table dirty, and
 * RebuildLut does the upload. Resizing or replacing the swap chain first submits, waits for all
 * frames and drops the back-buffer references.
 */
#include "runtime/gpu/renderer/d3d12_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/d3d12/overlay.h"
#include "host/window/window.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/frame_pacing.h"
#include "runtime/gpu/renderer/gamma_lut.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// Destruction waits this long for the GPU at most.
constexpr uint64_t DESTRUCTION_WAIT_NS = 5'000'000'000;

} // namespace

Backend* MakeD3D12Backend() {
    return new D3D12Backend();
}

// PERF is on for any non-null value, whatever its text says, while the text of TEST_DISPLAY_HZ is
// parsed into a rate.
D3D12Backend::D3D12Backend()
    : m_fps_window_start(NowNs()), m_display_hz(DisplayHzFromText(switchValue("TEST_DISPLAY_HZ"))),
      m_perf_enabled(switchValue("PERF") != nullptr) {}

D3D12Backend::~D3D12Backend() {
    // Nothing may be destroyed while queued GPU work still uses it.
    if (m_queue && !m_abandoned) {
        // The wait is bounded to five seconds, so a hung GPU cannot block the exit forever. It is
        // skipped without a queue or after Abandon().
        m_queue->WaitIdle(DESTRUCTION_WAIT_NS);
    }
    m_overlay.reset();
    // These are plain pointers to target records, so they are cleared before the target cache
    // forgets its records.
    m_bound_colour = m_bound_depth = nullptr;
    m_blit_pipelines.clear();
    m_pictures.clear();
    ReleaseCopyState();
    m_textures.clear();
    m_target_cache.ForgetAll();
    m_pipelines.clear();
    m_lut.reset();
    m_frames.DropReleases();
    m_list.reset();
    m_frames.Destroy();
    m_root.reset();
    m_overlay_heap.reset();
    m_dsv_heap.reset();
    m_rtv_heap.reset();
    m_sampler_heap.reset();
    m_view_heap.reset();
    // Back buffers belong to the swap chain, so their references go first. The device, adapter and
    // factory go last because the other objects were made from them.
    for (auto& b : m_back_buffers) {
        b.reset();
    }
    m_swap_chain.reset();
    m_queue.reset();
    m_device.reset();
    m_adapter.reset();
    m_factory.reset();
}

void D3D12Backend::Transition(d3d::Resource& resource, uint32_t& tracked, uint32_t wanted) {
    // Direct3D 12 rejects a transition between equal states. `tracked` is the state at this point
    // of the recorded list, not what the GPU has reached, so each state change must pass through
    // here.
    if (tracked == wanted) {
        return;
    }
    m_list->ResourceBarrier(resource, static_cast<d3d::ResourceStates>(tracked),
                            static_cast<d3d::ResourceStates>(wanted));
    tracked = wanted;
}

void D3D12Backend::ForgetBoundTargets() {
    m_bound_colour = nullptr;
    m_bound_depth = nullptr;
}

bool D3D12Backend::AllocateUpload(UploadAllocation& out, uint64_t size, uint64_t alignment) {
    // Counted before the attempt, so failed requests are included. A request given its own buffer
    // still succeeds and also counts as an overflow.
    m_counters.bytesAllocated += size;
    const FrameSlots::Upload made = m_frames.Allocate(*m_device, out, size, alignment);
    if (made == FrameSlots::Upload::OwnBuffer) {
        ++m_counters.overflowBuffers;
    }
    return made != FrameSlots::Upload::Failed;
}

void D3D12Backend::RetireSlot() {
    m_frames.Retire();
    ForgetDrawReuse();
    ReopenList();
}

void D3D12Backend::ReopenList() {
    // Resetting a list clears its heaps, root signature and targets. The heaps and root signature
    // are set again here; targets and draw inputs are forgotten so that later draws do not rely on
    // them.
    m_list->Reset(CurrentSlot().Allocator(), nullptr);
    m_list->SetDescriptorHeaps(m_view_heap.get(), m_sampler_heap.get());
    m_list->SetGraphicsRootSignature(*m_root);
    ForgetBoundTargets();
    ForgetDrawReuse();
}

void D3D12Backend::SubmitAndWait() {
    if (!m_ready) {
        return;
    }
    // A list must be closed before it is executed, and the signal must follow the execution so
    // that the fence covers this list's work.
    m_list->Close();
    m_queue->ExecuteCommandList(*m_list);
    m_frames.Signal(*m_queue);
    RetireSlot();
}

void D3D12Backend::Flush() {
    SubmitAndWait();
}

d3d::Resource* D3D12Backend::SnapshotTarget(TargetRecord& record) {
    // The snapshot is made once with the target's own description and reused by later calls. Null
    // means it could not be created, and then nothing has been recorded.
    if (!record.snapshot) {
        d3d::ResourceDesc desc = record.resource->GetDesc();
        if (d3d::Failed(m_device->CreateCommittedResource(d3d::HeapType::Default, desc,
                                                          d3d::RESOURCE_STATE_COPY_DEST, nullptr,
                                                          record.snapshot))) {
            record.snapshot.reset();
            return nullptr;
        }
        record.snapshotState = d3d::RESOURCE_STATE_COPY_DEST;
    }
    Transition(*record.resource, record.state, d3d::RESOURCE_STATE_COPY_SOURCE);
    Transition(*record.snapshot, record.snapshotState, d3d::RESOURCE_STATE_COPY_DEST);
    m_list->CopyResource(*record.snapshot, *record.resource);
    Transition(*record.snapshot, record.snapshotState, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    // The target itself stays in the copy-source state, so whoever draws to it next must call
    // Transition.
    return record.snapshot.get();
}

void D3D12Backend::SetGammaRamp(const uint8_t* ramp) {
    // The caller must supply 768 bytes: three tables of 256 entries.
    std::memcpy(m_ramp.data(), ramp, m_ramp.size());
    m_ramp_valid = true;
    m_lut_dirty = true;
}

void D3D12Backend::RebuildLut() {
    m_lut_dirty = false;
    UploadAllocation upload;
    // The table is one row of 256 four-byte texels, 1024 bytes. Direct3D 12 wants texture data in
    // a buffer at a 512-byte offset and row pitches in multiples of 256.
    if (!AllocateUpload(upload, 0x600, 512)) {
        return;
    }
    std::array<uint32_t, 256> texels{};
    m_lut_active = BuildGammaLut(m_ramp_valid ? m_ramp.data() : nullptr, m_brightness, texels);
    std::memcpy(upload.cpu, texels.data(), sizeof texels);
    if (m_ramp_valid && !m_ramp_logged) {
        m_ramp_logged = true;
        logMessage(4, "gpu: the title set a gamma ramp (mid-grey 128 -> %u)", m_ramp[256 + 128]);
    }
    // The table is left in the copy-destination state, so it needs another transition before a
    // shader samples it.
    Transition(*m_lut, m_lut_state, d3d::RESOURCE_STATE_COPY_DEST);
    m_list->CopyTextureRegion(
        d3d::TextureCopyLocation::Subresource(m_lut.get()), 0, 0, 0,
        d3d::TextureCopyLocation::Footprint(
            upload.buffer, {upload.offset, {d3d::FORMAT_B8G8R8A8_UNORM, 256, 1, 1, 1024}}),
        nullptr);
}

// A new brightness shows from the next frame on.
void D3D12Backend::FollowBrightness() {
    // Clamping happens on signed values, so a negative setting cannot wrap to a huge unsigned one.
    const uint32_t wanted = static_cast<uint32_t>(
        std::clamp<int32_t>(settings().brightness, static_cast<int32_t>(BRIGHTNESS_MIN),
                            static_cast<int32_t>(BRIGHTNESS_MAX)));
    if (wanted != m_brightness) {
        m_brightness = wanted;
        m_lut_dirty = true;
        logMessage(4, "gpu: brightness %u%%", wanted);
    }
}

void D3D12Backend::ResizeIfNeeded() {
    if (m_swap_chain->IsOffscreen()) {
        return;
    }
    const host::window::Observed seen = host::window::ObservedState();
    if (seen.width == m_window_width && seen.height == m_window_height) {
        return;
    }
    LOG_FIRST_FEW(32, 1, "d3d12: window %ux%u (was %ux%u): the picture's buffers made again",
                  seen.width, seen.height, m_window_width, m_window_height);
    // ResizeBuffers fails while back buffers are still referenced, and the GPU may still be
    // drawing to them, so both are settled first.
    SubmitAndWait();
    m_frames.WaitForAll();
    for (auto& b : m_back_buffers) {
        b.reset();
    }
    if (d3d::Failed(m_swap_chain->ResizeBuffers(FRAME_SLOTS, seen.width, seen.height,
                                                d3d::FORMAT_B8G8R8A8_UNORM, m_swap_chain_flags))) {
        logMessage(3, "d3d12: the picture's buffers could not be made again");
    }
    AcquireSwapChainBuffers();
    // The size is read back from the swap chain. After a failed resize it still differs from the
    // window's, so the next call tries again.
    const d3d::SwapChainDesc made = m_swap_chain->GetDesc();
    m_window_width = made.width;
    m_window_height = made.height;
}

void D3D12Backend::RecreateSwapChainIfNeeded() {
    if (PresentFlags() == m_swap_chain_flags) {
        return;
    }
    SubmitAndWait();
    m_frames.WaitForAll();
    for (auto& b : m_back_buffers) {
        b.reset();
    }
    m_swap_chain.reset();
    // Up to four attempts are made, each failure followed by a 100 ms pause. Nothing can be
    // presented without a swap chain, so the process then ends, with the log flushed first because
    // abort skips normal cleanup.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (ApplyPresentMode(m_window)) {
            AcquireSwapChainBuffers();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    logMessage(3, "d3d12: no new swap chain");
    flushLog();
    std::abort();
}

} // namespace gpu
