#include <benchmark/benchmark.h>

#include "runtime/gpu/device_state.h"
#include "runtime/training/ranks/ranks.h"

namespace {

// The cost the filter adds to every game draw while no badge waits.
void BM_RanksDrawFilterNothingPending(benchmark::State& state) {
    ranks::ResetForTests();
    gpu::DeviceState device;
    device.textures[0] = 0x00801000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ranks::DrawFilter(device, 8, 4, nullptr, 0));
    }
}
BENCHMARK(BM_RanksDrawFilterNothingPending);

} // namespace
