#pragma once

// The renderer that draws: the device, its queue and swap chain, descriptor heaps, the shared
// root signature, the frame slots (frame_slots.h), the target cache (target_cache.h) and the
// caches the draw, copy and present paths fill. It runs on the render thread behind the
// recorder; Init runs on the thread that creates the guest device.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/d3d12/command_allocator.h"
#include "host/d3d12/command_list.h"
#include "host/d3d12/command_queue.h"
#include "host/d3d12/descriptor_heap.h"
#include "host/d3d12/device.h"
#include "host/d3d12/factory.h"
#include "host/d3d12/fence.h"
#include "host/d3d12/pipeline_state.h"
#include "host/d3d12/resource.h"
#include "host/d3d12/root_signature.h"
#include "host/d3d12/swap_chain.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/renderer/blit_options.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/draw_constants.h"
#include "runtime/gpu/renderer/frame_capture.h"
#include "runtime/gpu/renderer/frame_slots.h"
#include "runtime/gpu/renderer/late_copies.h"
#include "runtime/gpu/renderer/occlusion.h"
#include "runtime/gpu/renderer/perf_report.h"
#include "runtime/gpu/renderer/pipeline_key.h"
#include "runtime/gpu/renderer/records.h"
#include "runtime/gpu/renderer/stage_bindings.h"
#include "runtime/gpu/renderer/target_cache.h"
#include "runtime/gpu/shader_cache.h"
#include "runtime/gpu/vertex_input.h"

namespace host::d3d12 {
class Overlay;
}

namespace gpu {

inline constexpr uint32_t SAMPLER_HEAP_SIZE = 2048;
inline constexpr uint32_t COLOUR_VIEWS = 1024;
inline constexpr uint32_t DEPTH_VIEWS = 256;
inline constexpr uint64_t DEFAULT_STATUS_PERIOD = 7200;
inline constexpr uint64_t DEFAULT_SAMPLER_GROUP_KEY = 0xB117;
// A draw starts with at most this much of its frame slot's upload ring in use.
inline constexpr uint64_t UPLOAD_GUARD_BYTES = 0x3800000;

// Why a draw was not made, in the order the draw tests them.
enum class DropReason : uint8_t {
    NotAssembled,
    NoTarget,
    Textures,
    VertexShader,
    PixelShader,
    Pipeline,
};
inline constexpr size_t DROP_REASONS = 6;
const char* DropReasonText(DropReason reason);

// The public calls past gpu::Backend are the ones tests and benchmarks drive the renderer by.
class D3D12Backend : public Backend {
public:
    D3D12Backend();
    ~D3D12Backend() override;

    // gpu::Backend
    bool Init(uint32_t width, uint32_t height) override;
    void Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override;
    void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
              const uint16_t* indices) override;
    void CopyRects(const SurfaceRef& source, const SurfaceRef& destination, uint32_t rect_count,
                   uint32_t rects, uint32_t points) override;
    void Present(const SurfaceRef& frame) override;
    void ReadBack(uint32_t data, uint32_t bytes) override;
    void LockNoOverwrite(uint32_t data) override;
    void Flush() override;
    void SetGammaRamp(const uint8_t* ramp) override;

    // Copies, read-backs, late copies and occlusion reports. HasFinishedCopy runs on the title
    // thread (under the late-copy lock); everything else on the render thread.
    bool HasFinishedCopy(uint32_t data) override;
    void PrepareLateCopy(uint32_t data) override;
    void ClearReports() override;
    void GetReport(uint32_t report) override;

    // Frame slots and the command list.
    void SubmitAndWait();
    void Transition(host::d3d12::Resource& resource, uint32_t& tracked, uint32_t wanted);
    bool AllocateUpload(UploadAllocation& out, uint64_t size, uint64_t alignment);
    FrameSlots::Slot& CurrentSlot() { return m_frames.Current(); }
    host::d3d12::GraphicsCommandList* CommandList() { return m_list.get(); }

    // Steps of the draw, copy and picture paths. BindTargets: false when neither target can be
    // found or made.
    bool BindTargets(const DeviceState& state);
    void BindTexturesAndSamplers(const DeviceState& state, const VertexInput& input,
                                 const StageBindings& bindings);
    uint32_t DefaultSamplerGroup();
    void DrawBlit(host::d3d12::Resource& source, uint32_t view_format, const float uvrect[4],
                  const BlitOptions& options);
    TargetRecord* FindOrMakeTarget(const SurfaceRef& ref, uint8_t kind);
    void ReleaseTarget(TargetRecord* record);
    void UploadCpuPixels(TargetRecord& record, const SurfaceRef& ref);
    host::d3d12::Ref<host::d3d12::Resource> UploadImage(const uint32_t* pixels, uint32_t row_pitch,
                                                        uint32_t width, uint32_t height);
    void ResolveStageTexture(uint32_t stage, const DeviceState& state, TargetRecord* colour,
                             TargetRecord* depth, StageBindings& bindings);
    host::d3d12::PipelineState* MakePipeline(const PipelineKey& key, const ShaderBlob* vs,
                                             const ShaderBlob* ps);
    // Depth copies (depth_copies.cpp). True when the draw copied one depth target into another
    // and is done.
    bool CopyDepthIfRecognised(const DeviceState& state);
    // Occlusion queries (occlusion.h). enable: the z-pass pixel count enable word; returns a
    // query index, or -1 for none. EndOcclusionQuery(-1) does nothing.
    int32_t BeginOcclusionQuery(uint32_t enable);
    void EndOcclusionQuery(int32_t index);

    // Frame capture, on the render thread: frame.txt of a running capture, or null (dropped
    // draws write their lines there).
    void SetFrameText(std::FILE* text) { m_capture.SetText(text); }
    bool Capturing() const { return m_capture.Running(); }
    void DumpHlsl(const char* kind, uint64_t hash, const std::string& text);
    uint32_t PicturesToFollow() const { return m_capture.PicturesToFollow(); }

    // Beside Counters' copy and sync times, read-backs, late copies and shrinks.
    struct SyncCounters {
        uint64_t copies = 0;
        uint64_t depthCopies = 0;
        uint64_t occlusionQueries = 0;
        uint64_t reportsWritten = 0;
    };
    const SyncCounters& SyncStats() const { return m_sync_counters; }

    // Read by tests, benchmarks and the status lines.
    struct Counters {
        uint64_t targetsMade = 0;
        uint64_t texturesMade = 0;
        uint64_t uploads = 0;
        uint64_t uploadBytes = 0;
        uint64_t cpuUploads = 0;
        uint64_t hashCalls = 0;
        uint64_t hashedBytes = 0;
        uint64_t bytesAllocated = 0;
        uint64_t overflowBuffers = 0;
        uint64_t pipelinesCreated = 0;
        uint64_t textureCheckNs = 0;
        uint64_t uploadNs = 0;
        uint64_t clears = 0;
        uint64_t clearNs = 0;
        uint64_t draws = 0;
        uint64_t drawNs = 0;
        uint64_t assemblyNs = 0;
        uint64_t textureNs = 0;
        uint64_t vertices = 0;
        uint64_t rawDraws = 0; // draws whose vertices needed no conversion
        uint64_t drawCalls = 0;
        uint64_t uploadGuardWaits = 0;
        std::array<uint64_t, DROP_REASONS> dropped{};
        uint64_t presentNs = 0;
        uint64_t swapNs = 0; // the swap-chain present and the pacing after it
        uint64_t waitNs = 0; // for the next frame slot's fence
        uint64_t copyNs = 0;
        uint64_t syncNs = 0; // read-backs and late copies
        uint64_t shrinks = 0;
        uint64_t readBacks = 0;
        uint64_t lateCopies = 0;
    };
    const Counters& Stats() const { return m_counters; }
    uint64_t PipelinesCreated() const { return m_counters.pipelinesCreated; }
    ShaderCache& Shaders() { return m_shaders; }
    uint64_t StatusPeriod() const { return m_status_period; }
    float RenderScale() const { return m_render_scale; }
    uint32_t WindowWidth() const { return m_window_width; }
    uint32_t WindowHeight() const { return m_window_height; }
    uint64_t FrameIndex() const { return m_frames.FrameIndex(); }
    uint64_t PresentedFrames() const { return m_presented_frames; }
    size_t TargetCount() const { return m_target_cache.Size(); }
    size_t TextureCount() const { return m_textures.size(); }
    size_t SamplerGroupCount() const { return m_sampler_groups.size(); }
    uint32_t SwapChainFlags() const { return m_swap_chain_flags; }
    host::d3d12::SwapChain* SwapChain() { return m_swap_chain.get(); }
    // The swap chain's buffer and its tracked state (tests read the presented picture).
    host::d3d12::Resource* BackBuffer(uint32_t index, uint32_t*& state) {
        state = &m_back_buffer_states[index % FRAME_SLOTS];
        return m_back_buffers[index % FRAME_SLOTS].get();
    }
    bool LutActive() const { return m_lut_active; }
    host::d3d12::Device* Device() { return m_device.get(); }
    host::d3d12::Factory* Factory() { return m_factory.get(); }
    host::d3d12::Overlay* Overlay() { return m_overlay.get(); }
    std::atomic<uint64_t>& PresentedPublication() { return m_presented_publication; }

private:
    // Device and frame slots.
    bool ApplyPresentMode(void* window);
    bool AcquireSwapChainBuffers();
    void DeferRelease(host::d3d12::AnyRef object) { m_frames.DeferRelease(std::move(object)); }
    void ForgetBoundTargets();
    // The open list's uploads and tables are no longer to be reused by the next draw.
    void ForgetDrawReuse() { m_reuse = {}; }
    host::d3d12::Resource* SnapshotTarget(TargetRecord& record);
    // Lets the backend go without waiting for the GPU (the recorder gave up on it).
    void Abandon() { m_abandoned = true; }

    // The draw path.
    void BindDrawConstants(const DeviceState& state, const DrawConstants& dc);
    // surface_width: the guest width of the surface drawn.
    void SetDrawViewportAndScissor(const DeviceState& state, uint32_t surface_width,
                                   uint32_t surface_height);
    void LogDroppedDraw(const DeviceState& state, uint32_t primitive, uint32_t count,
                        DropReason reason);

    // Rings, samplers and the full-screen triangle.
    uint32_t TakeViews(uint32_t count);
    // sampler: the first sampler's heap index, or UINT32_MAX for the default group.
    void DrawFullScreenTriangle(host::d3d12::PipelineState& pipeline, uint64_t constants,
                                uint32_t first_view, uint32_t sampler);

    // Target and texture caches.
    TargetCache::Lookup LookUpTarget(const SurfaceRef& ref, uint8_t kind) {
        return m_target_cache.Find(ref, kind, m_guest_width, m_guest_height);
    }
    bool CpuWroteOverTarget(TargetRecord& record);
    host::d3d12::CpuDescriptorHandle ColourView(const TargetRecord& record) const;
    host::d3d12::CpuDescriptorHandle DepthView(const TargetRecord& record) const;
    uint64_t ContentHash(uint32_t address, uint64_t size);

    // User pictures: the select-screen background (0) and badges. rect: x0, y0, x1, y1 in
    // guest pixels of the colour target, or null.
    void DrawPicture(const DeviceState& state, uint32_t number, const float* rect);

    host::d3d12::PipelineState* DepthCopyPipeline(); // null when there is none
    void CopyDepthTarget(TargetRecord& source, TargetRecord& destination,
                         host::d3d12::PipelineState& pipeline);
    // Present's report step: writes the guest reports whose queries the GPU has finished.
    void WriteReports();

    void MakePipelineKey(const DeviceState& state, const VertexInput& input, uint64_t vs_blob_key,
                         uint64_t ps_blob_key, PipelineKey& key) const;

    // A guest-size B8G8R8A8 copy of `source` in the copy-source state, made in `reuse` when
    // given; null when no colour view is free or nothing could be made.
    host::d3d12::Ref<host::d3d12::Resource>
    ResolveToGuestSize(host::d3d12::Resource& source, uint32_t& state, uint32_t view_format,
                       uint32_t width, uint32_t height,
                       host::d3d12::Ref<host::d3d12::Resource> reuse, uint32_t* reuse_state,
                       float brightness = 1.0f);
    // Subresource 0 of a texture in the copy-source state, as width x height B8G8R8A8 pixels;
    // submits and waits.
    bool ReadTextureToCpu(host::d3d12::Resource& texture, uint32_t width, uint32_t height,
                          std::vector<uint32_t>& out);

    // Frame capture. Present runs CaptureStep first and CaptureWindowPicture after the
    // overlay; the draw, clear, copy and picture paths write their lines while Capturing().
    void CaptureStep(const SurfaceRef& front);
    void CaptureWindowPicture(host::d3d12::Resource& back_buffer, uint32_t& state);
    void CaptureTargetPair(uint32_t header, uint32_t data);
    // pixel_constants: the 18 float4 uploaded for the draw.
    void LogCapturedDraw(const DeviceState& state, uint32_t primitive, uint32_t count,
                         const PipelineKey& key, const float* pixel_constants,
                         const StageBindings& bindings);
    void LogCapturedDrawInputs(const DeviceState& state, const VertexInput& input, uint32_t count,
                               const float* pixel_constants);
    void DumpDrawShaders(const DeviceState& state, const VertexInput& input,
                         const DrawShaders& shaders, const StageBindings& bindings);
    const std::filesystem::path& LastCaptureFolder() const { return m_capture.Folder(); }

    [[noreturn]] void NoDevice(const std::string& adapter_name);
    bool CreateDeviceObjects();
    // Retires the current slot and reopens the list on it.
    void RetireSlot();
    void ReopenList();
    void ResizeIfNeeded();
    void RecreateSwapChainIfNeeded();
    void SubmitFrame();
    // Counts the frame and moves to the next frame slot.
    void FinishFrame();
    uint32_t PresentFlags() const;
    void DrawOverlay(host::d3d12::Resource& back);
    // presented_at: when the swap-chain present began.
    void PaceFrame(uint64_t presented_at, bool occluded);
    void LogStatus();
    RendererSample PerfSample() const;
    void ReportPerf(uint64_t now);
    // The clock for the time counters of every draw, read only while they are reported.
    uint64_t PerfNowNs() const { return m_perf_enabled ? NowNs() : 0; }
    // Every target is made again at a new render scale; textures stay.
    void FollowRenderScale();
    uint32_t MakeSamplerGroup(uint64_t key, const host::d3d12::SamplerDesc* descs);
    void ReclaimViews(uint8_t kind);
    // Draw steps 3 to 19; the reason when the draw was dropped.
    std::optional<DropReason> DrawGeometry(const DeviceState& state, uint32_t primitive,
                                           uint32_t start_vertex, uint32_t count,
                                           const uint16_t* indices);
    // The vertex and index buffers into the upload ring, the topology and the draw call.
    void IssueDraw(const VertexInput& input);
    host::d3d12::PipelineState* BlitPipeline(uint32_t target_format, bool blend);
    void UploadTexture(TextureRecord& record, const uint32_t* palette);
    TargetRecord* LookUpColourTarget(const SurfaceRef& ref);
    struct PictureEntry {
        host::d3d12::Ref<host::d3d12::Resource> texture;
        uint32_t width = 0, height = 0;
        bool tried = false;
    };
    void LoadPicture(uint32_t number, PictureEntry& entry);
    void RebuildLut();
    void FollowBrightness();
    host::d3d12::CpuDescriptorHandle ColourViewAt(uint32_t view) const;
    host::d3d12::CpuDescriptorHandle DepthViewAt(uint32_t view) const;

    host::d3d12::Ref<host::d3d12::Factory> m_factory;
    host::d3d12::Ref<host::d3d12::Adapter> m_adapter;
    uint64_t m_status_period = DEFAULT_STATUS_PERIOD;
    host::d3d12::Ref<host::d3d12::Device> m_device;
    host::d3d12::Ref<host::d3d12::CommandQueue> m_queue;
    host::d3d12::Ref<host::d3d12::SwapChain> m_swap_chain;
    uint32_t m_swap_chain_flags = 0;
    std::array<host::d3d12::Ref<host::d3d12::Resource>, FRAME_SLOTS> m_back_buffers;
    std::array<uint32_t, FRAME_SLOTS> m_back_buffer_states{};
    FrameSlots m_frames;
    host::d3d12::Ref<host::d3d12::GraphicsCommandList> m_list;
    host::d3d12::Ref<host::d3d12::DescriptorHeap> m_view_heap, m_sampler_heap, m_rtv_heap,
        m_dsv_heap, m_overlay_heap;
    std::array<uint32_t, 4> m_increments{};
    host::d3d12::Ref<host::d3d12::RootSignature> m_root;

    ShaderCache m_shaders;
    std::unordered_map<uint64_t, host::d3d12::Ref<host::d3d12::PipelineState>> m_pipelines;
    std::unordered_map<uint64_t, uint32_t> m_sampler_groups;
    uint32_t m_sampler_ring = 0;
    TargetCache m_target_cache;
    std::unordered_map<uint64_t, TextureRecord> m_textures;
    std::unordered_map<uint64_t, host::d3d12::Ref<host::d3d12::PipelineState>> m_blit_pipelines;
    std::unordered_map<uint32_t, PictureEntry> m_pictures;
    bool m_depth_linear = false; // depth formats can be filtered linearly

    host::d3d12::Ref<host::d3d12::Resource> m_lut;
    uint32_t m_lut_state = host::d3d12::RESOURCE_STATE_COPY_DEST;
    std::array<uint8_t, 768> m_ramp{};
    bool m_ramp_valid = false;
    bool m_ramp_logged = false;
    uint32_t m_brightness = 100;
    bool m_lut_dirty = false;
    bool m_lut_active = false;

    TargetRecord* m_bound_colour = nullptr;
    TargetRecord* m_bound_depth = nullptr;
    // What the previous draw of the open list uploaded and bound, reused while a draw's inputs
    // equal it, so that the list re-writes only what changed.
    struct DrawReuse {
        uint64_t vertexConstantsGpu = 0; // 0: nothing to reuse
        std::array<float, VERTEX_CONSTANT_BYTES / 4> vertexConstants{};
        bool views = false;
        uint32_t viewsFirst = 0;
        std::array<host::d3d12::Resource*, 4> resources{};
        std::array<host::d3d12::ShaderResourceViewDesc, 4> viewDescs{};
        bool samplers = false;
        uint32_t samplerGroup = 0;
        std::array<host::d3d12::SamplerDesc, 4> samplerDescs{};
    };
    DrawReuse m_reuse;
    uint32_t m_guest_width = 640, m_guest_height = 480;
    uint32_t m_window_width = 1, m_window_height = 1;
    void* m_window = nullptr;
    float m_render_scale = 1.0f;
    std::atomic<uint64_t> m_presented_publication{0};
    bool m_tearing = false;
    uint64_t m_presented_frames = 0;
    double m_fps = 0;
    uint64_t m_fps_window_start = 0;
    uint64_t m_fps_frames = 0;
    uint32_t m_display_hz = 0; // a simulated display's rate, 0 for the real one
    bool m_perf_enabled = false;
    uint64_t m_perf_window_start = 0;
    uint64_t m_perf_frames = 0;
    RendererSample m_perf_start;

    // Late copies: one record per guest data address, under the records' own lock.
    LateCopies m_late_copies;
    bool TargetIsRecent(uint32_t address) const;
    // At destruction: late copies, queries and a running capture's file.
    void ReleaseCopyState();
    // Writes width x height B8G8R8A8 pixels (rows `source_pitch` apart) to the guest surface
    // in its own format and pitch; false, with nothing written, when it cannot.
    bool WriteGuestPixels(uint32_t address, uint32_t guest_format, uint32_t guest_pitch,
                          const uint8_t* pixels, uint32_t source_pitch, uint32_t width,
                          uint32_t height);

    OcclusionQueries m_occlusion;
    SyncCounters m_sync_counters;

    FrameCapture m_capture;
    struct CapturePicture {
        host::d3d12::Resource* resource = nullptr;
        uint32_t* state = nullptr;
        uint32_t viewFormat = 0;
        uint32_t width = 0, height = 0;
        float brightness = 1.0f;
    };
    void StartCapture();
    void CompleteCapture(const SurfaceRef& front);
    void CaptureResource(const CapturePicture& picture, const std::string& name);
    void CaptureTarget(TargetRecord& record, const std::string& name);

    std::unique_ptr<host::d3d12::Overlay> m_overlay;
    bool m_ready = false;
    bool m_abandoned = false;
    Counters m_counters;

    VertexInput m_vertex_input;
};

// The backend, for the recorder to own and wrap.
Backend* MakeD3D12Backend();

// The process's renderer as device creation makes it: the Direct3D 12 backend, initialised for a
// guest frame of width x height on the calling thread, behind the recorder. Null when the
// backend did not start.
std::unique_ptr<Backend> StartRenderer(uint32_t width, uint32_t height);

} // namespace gpu
