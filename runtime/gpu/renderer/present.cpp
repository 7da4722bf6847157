/*
 * Ends each frame: the guest's front surface is drawn into the back buffer, the overlay goes on
 * top, and the result is submitted, presented and paced. Present drives the rest, with SubmitFrame
 * before FinishFrame on both the normal and the minimised path. FinishFrame then advances the
 * frame count, evicts textures, retires a slot, updates the frame rate and the performance report,
 * and follows changed settings. The counters in m_counters are running totals, and ReportPerf logs
 * the difference between two samples of them.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <imgui.h>
#include <mutex>
#include <thread>

#include "host/d3d12/overlay.h"
#include "host/window/window.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/frame_pacing.h"
#include "runtime/gpu/renderer/perf_report.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t LATENCY_WAIT_MS = 25;
constexpr uint64_t FPS_WINDOW_NS = 500'000'000;
constexpr uint64_t PERF_WINDOW_NS = 1'000'000'000;
// Scale differences up to this are ignored, so float rounding does not cause every target to be
// rebuilt.
constexpr float RENDER_SCALE_STEP = 0.0001f;

} // namespace

void D3D12Backend::Present(const SurfaceRef& frame) {
    if (!m_ready) {
        return;
    }
    const uint64_t start = NowNs();
    CaptureStep(frame);
    RecreateSwapChainIfNeeded();
    ResizeIfNeeded();
    // A minimised window gets no picture; the frame still moves on.
    if (!m_swap_chain->IsOffscreen() && host::window::ObservedState().minimised) {
        SubmitFrame();
        WriteReports();
        // The callback runs once the commands are on the queue but before FinishFrame, so the slot
        // wait does not delay it.
        if (released) {
            released();
        }
        FinishFrame();
        m_counters.presentNs += NowNs() - start;
        return;
    }
    // A frame without a header has no picture, yet the cleared back buffer and the overlay are
    // still presented.
    TargetRecord* front = frame.header ? FindOrMakeTarget(frame, TARGET_COLOUR) : nullptr;
    // Pixels the CPU wrote over the surface must be uploaded before the blit below samples the
    // target.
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
    m_list->OMSetRenderTargets(1, &rtv, nullptr);
    // The back buffer was bound directly, so the remembered targets no longer match the command
    // list and the next draw has to bind its own.
    ForgetBoundTargets();
    if (front) {
        // The picture keeps the console's aspect, centred in the window.
        const float aspect = isWideDisplay() ? 1.7777778f : 1.3333334f;
        // Takes the widest picture that fits. A 1920x1200 window at 16:9 gives w 1920 and h 1080,
        // with bars of 60 pixels above and below; a window wider than the aspect gets its bars at
        // the sides.
        const float w = std::min<float>(static_cast<float>(m_window_width),
                                        aspect * static_cast<float>(m_window_height));
        const float h = w / aspect;
        d3d::Viewport viewport{(m_window_width - w) / 2, (m_window_height - h) / 2, w, h, 0, 1};
        const d3d::Rect scissor{0, 0, static_cast<int32_t>(m_window_width),
                                static_cast<int32_t>(m_window_height)};
        m_list->RSSetViewports(1, &viewport);
        m_list->RSSetScissorRects(1, &scissor);
        Transition(*front->resource, front->state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        const float uv[4] = {0, 0, 1, 1};
        BlitOptions options;
        options.useLut = m_lut_active;
        DrawBlit(*front->resource, front->format, uv, options);
        // Being shown counts as use, which keeps the front surface recent enough for
        // TargetIsRecent.
        m_target_cache.MarkUsed(front->address, m_frames.FrameIndex());
    }
    DrawOverlay(back);
    // Taken after the overlay is recorded, so the picture includes it, and before the buffer
    // changes to the present state.
    CaptureWindowPicture(back, m_back_buffer_states[index]);
    Transition(back, m_back_buffer_states[index], d3d::RESOURCE_STATE_PRESENT);
    SubmitFrame();
    WriteReports();
    if (released) {
        released();
    }

    const uint64_t swap_start = NowNs();
    const bool tearing = (m_swap_chain_flags & d3d::SWAP_CHAIN_FLAG_ALLOW_TEARING) != 0;
    const bool vsync = settings().vsync != 0;
    // DXGI accepts the tearing flag only with a sync interval of 0, hence the test for vsync as
    // well as for swap chain support.
    const d3d::Result result =
        m_swap_chain->Present(vsync ? 1 : 0, !vsync && tearing ? d3d::PRESENT_ALLOW_TEARING : 0);
    // A failed present is only logged; pacing and FinishFrame still run, so the frame count and
    // the slots keep moving.
    if (d3d::Failed(result)) {
        LOG_FIRST_FEW(8, 3, "d3d12: present failed (%08lX)",
                      static_cast<unsigned long>(static_cast<uint32_t>(result)));
    }
    PaceFrame(swap_start, result == d3d::DXGI_STATUS_OCCLUDED);
    m_counters.swapNs += NowNs() - swap_start;
    FinishFrame();
    m_counters.presentNs += NowNs() - start;
}

void D3D12Backend::DrawOverlay(d3d::Resource& back) {
    if (!m_overlay || !ImGui::GetCurrentContext()) {
        return;
    }
    // Held until the draw data is recorded, because that data belongs to the ImGui context and
    // another NewFrame would invalidate it.
    std::lock_guard lock(overlayMutex());
    // The renderer and platform halves must start their frame before ImGui::NewFrame, which uses
    // the sizes and input they supply.
    m_overlay->NewFrame();
    imguiPlatformNewFrame();
    ImGui::NewFrame();
    if (editionInfo().onOverlay) {
        editionInfo().onOverlay(m_fps);
    }
    ImGui::Render();
    m_overlay->Record(*m_list, ImGui::GetDrawData(), back);
}

void D3D12Backend::PaceFrame(uint64_t presented_at, bool occluded) {
    if (m_display_hz == 0) {
        // The display sets the pace: wait until the frame before the last one is shown.
        void* window = mainWindow();
        const host::window::Observed seen = host::window::ObservedState();
        // Waits only if the swap chain was created with the waitable object and the picture can be
        // seen. Without a main window the minimised and visible flags are not consulted.
        if (!occluded &&
            (m_swap_chain_flags & d3d::SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) != 0 &&
            (!window || (!seen.minimised && seen.visible))) {
            m_swap_chain->WaitForFrameLatency(LATENCY_WAIT_MS);
        }
        return;
    }
    // A display of that many hertz, simulated.
    const uint64_t target = NextDisplayBoundary(presented_at, m_display_hz);
    // A sleep can overrun, so it is used only while more than 2 ms remain; the rest is spent
    // yielding to land close to the boundary.
    for (uint64_t now = NowNs(); now < target; now = NowNs()) {
        if (target - now > 2'000'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::this_thread::yield();
        }
    }
}

void D3D12Backend::SubmitFrame() {
    m_list->Close();
    m_queue->ExecuteCommandList(*m_list);
    // Signalled after the execute, so the fence is reached only once this frame's commands have
    // run.
    m_frames.Signal(*m_queue);
}

void D3D12Backend::FinishFrame() {
    ++m_presented_frames;
    // The release store lets a thread that reads the count with acquire also see what was written
    // before it.
    m_presented_publication.store(m_presented_frames, std::memory_order_release);
    m_frames.NextFrame();
    if (m_presented_frames % m_status_period == 0) {
        LogStatus();
    }
    if (m_presented_frames % EVICTION_PERIOD == 0) {
        std::vector<d3d::AnyRef> released_textures;
        EvictTextures(m_textures, m_presented_frames, released_textures);
        // Recorded or running GPU commands may still use an evicted texture, so its release is
        // deferred rather than immediate.
        for (d3d::AnyRef& r : released_textures) {
            DeferRelease(std::move(r));
        }
    }
    const uint64_t wait_start = NowNs();
    RetireSlot();
    m_counters.waitNs += NowNs() - wait_start;

    ++m_fps_frames;
    const uint64_t now = NowNs();
    // The rate is averaged over at least half a second: 30 frames in exactly 500 ms give 60.
    // Between updates the overlay shows the previous value.
    if (now - m_fps_window_start >= FPS_WINDOW_NS) {
        m_fps =
            static_cast<double>(m_fps_frames) * 1e9 / static_cast<double>(now - m_fps_window_start);
        m_fps_window_start = now;
        m_fps_frames = 0;
    }
    if (m_perf_enabled) {
        ReportPerf(now);
    }
    FollowBrightness();
    // Done last, between frames, because it may throw away every render target.
    FollowRenderScale();
}

void D3D12Backend::LogStatus() {
    size_t colour = 0, depth = 0;
    m_target_cache.ForEach(
        [&](const TargetRecord& record) { ++(record.kind == TARGET_COLOUR ? colour : depth); });
    // The device layer has no video-memory query, so the line ends without one.
    logMessage(4, "gpu: %zu textures, %zu colour and %zu depth targets (%zu and %zu views free)%s",
               m_textures.size(), colour, depth, m_target_cache.FreeViews(TARGET_COLOUR),
               m_target_cache.FreeViews(TARGET_DEPTH), "");
}

// Copies the running totals without resetting them. Some names shift on the way: uploadBytes here
// takes bytesAllocated, while the counter called uploadBytes becomes textureUploadBytes.
RendererSample D3D12Backend::PerfSample() const {
    const Counters& c = m_counters;
    RendererSample s;
    s.drawNs = c.drawNs;
    s.assemblyNs = c.assemblyNs;
    s.bindNs = c.textureNs;
    s.checkNs = c.textureCheckNs;
    s.uploadNs = c.uploadNs;
    s.compileNs = m_shaders.CompileNanoseconds();
    s.clearNs = c.clearNs;
    s.copyNs = c.copyNs;
    s.syncNs = c.syncNs;
    s.presentNs = c.presentNs;
    s.swapNs = c.swapNs;
    s.waitNs = c.waitNs;
    s.draws = c.draws;
    s.rawDraws = c.rawDraws;
    s.vertices = c.vertices;
    s.uploadBytes = c.bytesAllocated;
    s.overflows = c.overflowBuffers;
    s.checks = c.hashCalls;
    s.hashedBytes = c.hashedBytes;
    s.textureUploads = c.uploads;
    s.textureUploadBytes = c.uploadBytes;
    s.newTextures = c.texturesMade;
    s.newTargets = c.targetsMade;
    s.targetUploads = c.cpuUploads;
    s.shrinks = c.shrinks;
    s.readBacks = c.readBacks;
    s.lateCopies = c.lateCopies;
    s.shaders = m_shaders.CompileCount();
    s.pipelines = c.pipelinesCreated;
    return s;
}

void D3D12Backend::ReportPerf(uint64_t now) {
    ++m_perf_frames;
    // Zero means no window has started yet. The first call only takes the baseline, and its frame
    // is not counted because the window begins at its end.
    if (m_perf_window_start == 0) {
        m_perf_window_start = now;
        m_perf_frames = 0;
        m_perf_start = PerfSample();
        return;
    }
    if (now - m_perf_window_start < PERF_WINDOW_NS) {
        return;
    }
    const RendererSample end = PerfSample();
    const auto lines =
        FormatPerfReport(Difference(end, m_perf_start), TakeTitleThreadCounters(), m_perf_frames,
                         static_cast<double>(now - m_perf_window_start) / 1e6);
    for (const std::string& line : lines) {
        logMessage(1, "%s", line.c_str());
    }
    // The closing sample opens the next window, so no work falls between two reports.
    m_perf_start = end;
    m_perf_window_start = now;
    m_perf_frames = 0;
}

void D3D12Backend::FollowRenderScale() {
    const float wanted = renderScale(m_guest_height);
    if (std::fabs(wanted - m_render_scale) <= RENDER_SCALE_STEP) {
        return;
    }
    LOG_FIRST_FEW(32, 1, "gpu: render scale %.3f (was %.3f)%s: every render target made again",
                  wanted, m_render_scale, "");
    // Commands already recorded may still draw into the old targets, so they must finish before
    // anything is read back or dropped.
    SubmitAndWait();
    // What only the GPU drew goes to guest memory first, and the new targets start from it.
    m_target_cache.ForEach([&](const TargetRecord& record) {
        if (record.kind == TARGET_COLOUR && record.drawnByGpu) {
            ReadBack(record.address, 0);
            // ReadBack clears drawnByGpu only when the pixels reached guest memory. If it declined
            // or failed, guest memory is out of date and no reload is requested.
            if (!record.drawnByGpu) {
                m_target_cache.ReloadFromGuest(record.address);
            }
        }
    });
    // The GPU must be idle before ForgetAll drops the targets it was using.
    SubmitAndWait();
    m_target_cache.ForgetAll();
    m_render_scale = wanted;
    ForgetBoundTargets();
}

} // namespace gpu
