#include "runtime/gpu/renderer/d3d12_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/d3d12/overlay.h"
#include "host/window/window.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/gamma_lut.h"
#include "runtime/shell/display_size.h"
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

D3D12Backend::D3D12Backend() : m_fps_window_start(NowNs()) {}

D3D12Backend::~D3D12Backend() {
    // Nothing may be destroyed while queued GPU work still uses it.
    if (m_queue && !m_abandoned) {
        m_queue->WaitIdle(DESTRUCTION_WAIT_NS);
    }
    m_overlay.reset();
    m_bound_colour = m_bound_depth = nullptr;
    m_blit_pipelines.clear();
    m_pictures.clear();
    m_textures.clear();
    m_targets.clear();
    m_pipelines.clear();
    m_lut.reset();
    for (FrameSlot& slot : m_slots) {
        slot.deferredReleases.clear();
    }
    m_list.reset();
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        it->uploadBuffer.reset();
        it->allocator.reset();
    }
    m_fence.reset();
    m_root.reset();
    m_overlay_heap.reset();
    m_dsv_heap.reset();
    m_rtv_heap.reset();
    m_sampler_heap.reset();
    m_view_heap.reset();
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
    if (tracked == wanted) {
        return;
    }
    m_list->ResourceBarrier(resource, static_cast<d3d::ResourceStates>(tracked),
                            static_cast<d3d::ResourceStates>(wanted));
    tracked = wanted;
}

void D3D12Backend::DeferRelease(d3d::AnyRef object) {
    if (object) {
        CurrentSlot().deferredReleases.push_back(std::move(object));
    }
}

void D3D12Backend::ForgetBoundTargets() {
    m_bound_colour = nullptr;
    m_bound_depth = nullptr;
}

bool D3D12Backend::ResetSlot(FrameSlot& slot) {
    const bool ok = slot.allocator->Reset();
    slot.deferredReleases.clear();
    slot.uploadUsed = 0;
    slot.descriptorRingUsed = 0;
    return ok;
}

void D3D12Backend::ReopenList() {
    m_list->Reset(*CurrentSlot().allocator, nullptr);
    m_list->SetDescriptorHeaps(m_view_heap.get(), m_sampler_heap.get());
    m_list->SetGraphicsRootSignature(*m_root);
    ForgetBoundTargets();
}

void D3D12Backend::SubmitAndWait() {
    if (!m_ready) {
        return;
    }
    m_list->Close();
    m_queue->ExecuteCommandList(*m_list);
    FrameSlot& slot = CurrentSlot();
    ++m_fence_value;
    m_queue->Signal(*m_fence, m_fence_value);
    slot.fenceValue = m_fence_value;
    m_fence->WaitForValue(m_fence_value);
    ResetSlot(slot);
    ReopenList();
}

void D3D12Backend::AdvanceFrameSlot() {
    FrameSlot& slot = CurrentSlot();
    if (slot.fenceValue != 0 && m_fence->GetCompletedValue() < slot.fenceValue) {
        m_fence->WaitForValue(slot.fenceValue);
    }
    ResetSlot(slot);
    ReopenList();
}

void D3D12Backend::Flush() {
    SubmitAndWait();
}

d3d::Resource* D3D12Backend::SnapshotTarget(TargetRecord& record) {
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
    return record.snapshot.get();
}

// Copies and read-backs are replayed by the copy path; this renderer keeps their bookkeeping only.
void D3D12Backend::CopyRects(const SurfaceRef&, const SurfaceRef&, uint32_t, uint32_t, uint32_t) {}
void D3D12Backend::ReadBack(uint32_t, uint32_t) {}
void D3D12Backend::LockNoOverwrite(uint32_t) {}

void D3D12Backend::SetGammaRamp(const uint8_t* ramp) {
    std::memcpy(m_ramp.data(), ramp, m_ramp.size());
    m_ramp_valid = true;
    m_lut_dirty = true;
}

void D3D12Backend::RebuildLut() {
    m_lut_dirty = false;
    UploadAllocation upload;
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
    Transition(*m_lut, m_lut_state, d3d::RESOURCE_STATE_COPY_DEST);
    m_list->CopyTextureRegion(
        d3d::TextureCopyLocation::Subresource(m_lut.get()), 0, 0, 0,
        d3d::TextureCopyLocation::Footprint(
            upload.buffer, {upload.offset, {d3d::FORMAT_B8G8R8A8_UNORM, 256, 1, 1, 1024}}),
        nullptr);
}

// A new brightness shows from the next frame on.
void D3D12Backend::FollowBrightness() {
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
    SubmitAndWait();
    for (FrameSlot& slot : m_slots) {
        if (slot.fenceValue != 0) {
            m_fence->WaitForValue(slot.fenceValue);
        }
    }
    for (auto& b : m_back_buffers) {
        b.reset();
    }
    if (d3d::Failed(m_swap_chain->ResizeBuffers(FRAME_SLOTS, seen.width, seen.height,
                                                d3d::FORMAT_B8G8R8A8_UNORM, m_swap_chain_flags))) {
        logMessage(3, "d3d12: the picture's buffers could not be made again");
    }
    AcquireSwapChainBuffers();
    const d3d::SwapChainDesc made = m_swap_chain->GetDesc();
    m_window_width = made.width;
    m_window_height = made.height;
}

void D3D12Backend::RecreateSwapChainIfNeeded() {
    if (PresentFlags() == m_swap_chain_flags) {
        return;
    }
    SubmitAndWait();
    for (FrameSlot& slot : m_slots) {
        if (slot.fenceValue != 0) {
            m_fence->WaitForValue(slot.fenceValue);
        }
    }
    for (auto& b : m_back_buffers) {
        b.reset();
    }
    m_swap_chain.reset();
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

void D3D12Backend::Present(const SurfaceRef& frame) {
    if (!m_ready) {
        return;
    }
    RecreateSwapChainIfNeeded();
    ResizeIfNeeded();
    // A minimised window gets no picture; the frame still moves on.
    if (!m_swap_chain->IsOffscreen() && host::window::ObservedState().minimised) {
        if (released) {
            released();
        }
        SubmitFrame();
        FinishFrame();
        FollowBrightness();
        return;
    }
    TargetRecord* front = frame.header ? FindOrMakeTarget(frame, TARGET_COLOUR) : nullptr;
    if (front && CpuWroteOverTarget(*front)) {
        UploadCpuPixels(*front, frame);
    }
    if (m_lut_dirty) {
        RebuildLut();
    }
    const uint32_t index = m_swap_chain->GetCurrentBackBufferIndex() % FRAME_SLOTS;
    d3d::Resource& back = *m_back_buffers[index];
    Transition(back, m_back_buffer_states[index], d3d::RESOURCE_STATE_RENDER_TARGET);
    d3d::CpuDescriptorHandle rtv = m_rtv_heap->GetCPUDescriptorHandleForHeapStart();
    rtv.ptr += uint64_t{COLOUR_VIEWS + index} * m_increments[2];
    const float black[4] = {0, 0, 0, 1};
    m_list->ClearRenderTargetView(rtv, black, 0, nullptr);
    if (front) {
        // The picture keeps the console's aspect, centred in the window.
        const float aspect = isWideDisplay() ? 1.7777778f : 1.3333334f;
        const float w = std::min<float>(static_cast<float>(m_window_width),
                                        aspect * static_cast<float>(m_window_height));
        const float h = w / aspect;
        d3d::Viewport viewport{(m_window_width - w) / 2, (m_window_height - h) / 2, w, h, 0, 1};
        const d3d::Rect scissor{0, 0, static_cast<int32_t>(m_window_width),
                                static_cast<int32_t>(m_window_height)};
        m_list->OMSetRenderTargets(1, &rtv, nullptr);
        m_list->RSSetViewports(1, &viewport);
        m_list->RSSetScissorRects(1, &scissor);
        Transition(*front->resource, front->state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        const float uv[4] = {0, 0, 1, 1};
        BlitOptions options;
        options.useLut = m_lut_active;
        DrawBlit(*front->resource, front->format, uv, options);
        m_last_use[front->address] = m_frame_index;
        ForgetBoundTargets();
    }
    if (released) {
        released();
    }
    Transition(back, m_back_buffer_states[index], d3d::RESOURCE_STATE_PRESENT);
    SubmitFrame();
    const bool tearing = (m_swap_chain_flags & d3d::SWAP_CHAIN_FLAG_ALLOW_TEARING) != 0;
    const bool vsync = settings().vsync != 0;
    m_swap_chain->Present(vsync ? 1 : 0, !vsync && tearing ? d3d::PRESENT_ALLOW_TEARING : 0);
    FinishFrame();
    FollowBrightness();
}

void D3D12Backend::SubmitFrame() {
    m_list->Close();
    m_queue->ExecuteCommandList(*m_list);
    ++m_fence_value;
    m_queue->Signal(*m_fence, m_fence_value);
    CurrentSlot().fenceValue = m_fence_value;
}

void D3D12Backend::FinishFrame() {
    ++m_presented_frames;
    m_presented_publication.store(m_presented_frames, std::memory_order_release);
    ++m_fps_frames;
    const uint64_t now = NowNs();
    if (now - m_fps_window_start >= 500'000'000) {
        m_fps =
            static_cast<double>(m_fps_frames) * 1e9 / static_cast<double>(now - m_fps_window_start);
        m_fps_window_start = now;
        m_fps_frames = 0;
    }
    ++m_frame_index;
    AdvanceFrameSlot();
}

} // namespace gpu
