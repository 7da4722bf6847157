/*
 * Times small draws sent straight to a renderer that does no work and the same draws sent through
 * gpu::Threaded, then times a clear and read-back on a real backend. Both draw benchmarks change
 * the device state in the same way before every draw, so their difference is the recorder's share.
 * The recorder's own figures come from counters that outlast a run, so they are taken as
 * differences between start and end. The read-back benchmark sets the global settings before it
 * creates the window and backend.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/window/window.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/perf_report.h"
#include "runtime/gpu/threaded.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/settings.h"

// The recorder's cost to the title thread, beside calling a renderer directly (the inner
// renderer does nothing, so what is measured is recording, the hand-over and the waits), and
// read-backs on the machine's Vulkan device (lavapipe in CI) at render scale 1 and 2.

namespace {

// Stands in for the renderer on both the direct and the recorded path. Its methods are empty
// except for Draw, which reads a little state, and Present, which passes on the release callback.
class NullBackend : public gpu::Backend {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void Clear(const gpu::DeviceState&, uint32_t, const int32_t*, uint32_t, uint32_t, float,
               uint32_t) override {}
    void Draw(const gpu::DeviceState& state, uint32_t, uint32_t, uint32_t count,
              const uint16_t*) override {
        // Reads one state entry so that the compiler cannot discard the draw. The remainder keeps
        // the index within 0 to 165; a count of 3 reads entry 3.
        benchmark::DoNotOptimize(state.renderStates[count % 166]);
    }
    void CopyRects(const gpu::SurfaceRef&, const gpu::SurfaceRef&, uint32_t, uint32_t,
                   uint32_t) override {}
    void Present(const gpu::SurfaceRef&) override {
        // The callback is inherited from Backend and may be unset, hence the test before the call.
        if (released) {
            released();
        }
    }
    void ReadBack(uint32_t, uint32_t) override {}
    void LockNoOverwrite(uint32_t) override {}
    void Flush() override {}
    void SetGammaRamp(const uint8_t*) override {}
};

constexpr uint32_t DRAWS_PER_FRAME = 500;

// Changes `chunks` 64-byte chunks of the state between draws, as a title changing render
// states and constants does.
void Touch(gpu::DeviceState& state, int chunks, uint32_t i) {
    for (int c = 0; c < chunks; ++c) {
        // Four constants of 16 bytes fill one chunk, so writing a single float in every fourth
        // constant is enough to change it. With `chunks` at 8 this writes constants 0, 4 and so on
        // up to 28; at 0 the state stays as it was.
        state.vertexConstants[c * 4][0] = static_cast<float>(i);
    }
}

void BM_DrawDirect(benchmark::State& state) {
    NullBackend backend;
    auto device = std::make_unique<gpu::DeviceState>();
    gpu::ResetDeviceState(*device);
    const int chunks = static_cast<int>(state.range(0));
    uint32_t i = 0;
    for (auto _ : state) {
        Touch(*device, chunks, ++i);
        backend.Draw(*device, 5, 0, 3, nullptr);
    }
    state.counters["draws/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The arguments are chunks changed per draw and match those of BM_DrawRecorded, so the rows can be
// compared pair by pair.
BENCHMARK(BM_DrawDirect)->Arg(0)->Arg(1)->Arg(8);

void BM_DrawRecorded(benchmark::State& state) {
    if (!memory::Reserve()) {
        state.SkipWithError("no guest space");
        return;
    }
    gpu::Threaded recorder(std::make_unique<NullBackend>());
    auto device = std::make_unique<gpu::DeviceState>();
    gpu::ResetDeviceState(*device);
    const int chunks = static_cast<int>(state.range(0));
    gpu::TitleThreadCounters& counters = gpu::titleThreadCounters();
    // These counters may already hold time from earlier runs, so the starting values are kept and
    // subtracted below.
    const uint64_t recording0 = counters.recordingNs.load();
    const uint64_t waiting0 = counters.waitingNs.load();
    uint32_t i = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        Touch(*device, chunks, ++i);
        recorder.Draw(*device, 5, 0, 3, nullptr);
        // Presents after every 500th draw. A run shorter than that completes no frame, which is
        // why the wait figure below tests `frames` before dividing.
        if (i % DRAWS_PER_FRAME == 0) {
            recorder.Present({});
            ++frames;
        }
    }
    // Lets the recorder finish its queued draws before the direct loop is clocked, so the two do
    // not compete for the processor.
    recorder.BlockUntilIdle();
    // The same draws made directly, for the ratio.
    NullBackend direct;
    // A fixed count gives a steady mean even when the benchmark library asks for just a few
    // iterations.
    constexpr uint32_t DIRECT_DRAWS = 1'000'000;
    const uint64_t direct_start = gpu::SteadyNs();
    for (uint32_t d = 0; d < DIRECT_DRAWS; ++d) {
        Touch(*device, chunks, d);
        direct.Draw(*device, 5, 0, 3, nullptr);
    }
    const double direct_ns =
        static_cast<double>(gpu::SteadyNs() - direct_start) / static_cast<double>(DIRECT_DRAWS);
    const double draws = static_cast<double>(state.iterations());
    state.counters["draws/s"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
    const double record_ns = static_cast<double>(counters.recordingNs.load() - recording0) / draws;
    state.counters["record_ns/draw"] = record_ns;
    // The floor of 0.01 ns keeps the division finite if the direct loop measures as almost
    // nothing. Recording at 50 ns against 2 ns direct gives 25.
    state.counters["x_direct"] = record_ns / std::max(direct_ns, 0.01);
    // Nanoseconds become microseconds, then are shared among the frames: 3000 ns of waiting over 2
    // frames is 1.5.
    state.counters["wait_us/frame"] =
        frames ? static_cast<double>(counters.waitingNs.load() - waiting0) / 1e3 /
                     static_cast<double>(frames)
               : 0.0;
}
BENCHMARK(BM_DrawRecorded)->Arg(0)->Arg(1)->Arg(8);

// A 640 x 480 target the GPU cleared, read back into guest memory each iteration; memcpy of the
// same bytes beside it.
void BM_ReadBack(benchmark::State& state) {
    if (!memory::Reserve()) {
        state.SkipWithError("no guest space");
        return;
    }
    settings().width = 640;
    settings().height = 480;
    // The argument is the scale, so 1 and 2 become 100 and 200 percent. It is set before the
    // backend's Init so that the backend starts with it in place.
    settings().render_percent = static_cast<uint32_t>(state.range(0)) * 100;
    host::window::Init(true);
    auto backend = std::make_unique<gpu::D3D12Backend>();
    if (!backend->Init(640, 480)) {
        state.SkipWithError("no renderer");
        return;
    }
    const uint32_t data = memory::AllocateContiguous(640 * 480 * 4, 0, 0xFFFFFFFF, 4096);
    const uint32_t header = memory::AllocateSystem(24, 16);
    const uint32_t format = 0x20u | 0x12u << 8 | 1u << 16;
    // Packs width - 1 from bit 0, height - 1 from bit 12 and the pitch in 64-byte units, less one,
    // from bit 24. The pitch is 640 * 4 = 2560 bytes, so that last field is 2560 / 64 - 1 = 39.
    const uint32_t size = 639u | 479u << 12 | (2560u / 64 - 1) << 24;
    const uint32_t words[5] = {0x00040001, memory::PhysicalAddress(data), 0, format, size};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    auto device = std::make_unique<gpu::DeviceState>();
    gpu::ResetDeviceState(*device);
    // Repeats the address, format and size written to the guest header, so the two descriptions of
    // the target must be changed together.
    device->colourTarget = {header, memory::PhysicalAddress(data), format, size};
    std::vector<uint8_t> copy(640 * 480 * 4);
    uint64_t memcpy_ns = 0;
    for (auto _ : state) {
        // Clearing inside the loop gives the GPU fresh contents to read back every time; the
        // reported time therefore covers the clear as well.
        backend->Clear(*device, 0, nullptr, 0xF0, 0xFF336699, 1.0f, 0);
        // The target holds a physical address while this call is given a virtual one, hence the
        // conversion.
        backend->ReadBack(memory::PhysicalToVirtual(device->colourTarget.data), 0);
        const uint64_t start = gpu::SteadyNs();
        std::memcpy(copy.data(), memory::GuestBase() + data, copy.size());
        memcpy_ns += gpu::SteadyNs() - start;
        benchmark::DoNotOptimize(copy.data());
    }
    const double n = static_cast<double>(state.iterations());
    // The backend was created for this run, so its total is divided by the iterations without
    // subtracting a starting value.
    state.counters["read_backs"] = static_cast<double>(backend->Stats().readBacks) / n;
    state.counters["memcpy_us"] = static_cast<double>(memcpy_ns) / 1e3 / n;
    // Destroys the backend before the guest memory it was working on is freed.
    backend.reset();
    memory::FreeSystem(header);
    memory::FreeContiguous(data);
    // The settings are global, so the scale is put back for whatever runs next.
    settings().render_percent = 100;
}
BENCHMARK(BM_ReadBack)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
