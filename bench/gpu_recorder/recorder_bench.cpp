#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/threaded.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/kernel/memory.h"

// The recorder's cost to the title thread, beside calling a renderer directly. The inner
// renderer does nothing, so what is measured is recording, the hand-over and the waits.

namespace {

class NullBackend : public gpu::Backend {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void Clear(const gpu::DeviceState&, uint32_t, const int32_t*, uint32_t, uint32_t, float,
               uint32_t) override {}
    void Draw(const gpu::DeviceState& state, uint32_t, uint32_t, uint32_t count,
              const uint16_t*) override {
        benchmark::DoNotOptimize(state.renderStates[count % 166]);
    }
    void CopyRects(const gpu::SurfaceRef&, const gpu::SurfaceRef&, uint32_t, uint32_t,
                   uint32_t) override {}
    void Present(const gpu::SurfaceRef&) override {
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
    gpu::TitleCounters& counters = gpu::TitleThreadCounters();
    const uint64_t recording0 = counters.recordingNs.load();
    const uint64_t waiting0 = counters.waitingNs.load();
    uint32_t i = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        Touch(*device, chunks, ++i);
        recorder.Draw(*device, 5, 0, 3, nullptr);
        if (i % DRAWS_PER_FRAME == 0) {
            recorder.Present({});
            ++frames;
        }
    }
    recorder.BlockUntilIdle();
    const double draws = static_cast<double>(state.iterations());
    state.counters["draws/s"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
    state.counters["record_ns/draw"] =
        static_cast<double>(counters.recordingNs.load() - recording0) / draws;
    state.counters["wait_us/frame"] =
        frames ? static_cast<double>(counters.waitingNs.load() - waiting0) / 1e3 /
                     static_cast<double>(frames)
               : 0.0;
}
BENCHMARK(BM_DrawRecorded)->Arg(0)->Arg(1)->Arg(8);

} // namespace
