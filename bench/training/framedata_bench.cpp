#include <benchmark/benchmark.h>

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"

namespace {

using framedata::FighterSample;

// An attack of 10 active frames from neutral that never recovers: the measurement drops it
// silently after 300 frames and the next one starts, so the loop logs nothing.
constexpr uint32_t CYCLE_FRAMES = 320;

uint32_t g_frame = 0;

FighterSample attackerAt(uint32_t frame) {
    const uint32_t phase = frame % CYCLE_FRAMES;
    FighterSample sample;
    sample.canAct = sample.canGuard = phase < 2;
    sample.hitActive = phase >= 4 && phase < 14;
    sample.contact = phase == 5 ? 1 : 0;
    return sample;
}

void install() {
    framedata::ResetForTests();
    framedata::FrameDataOps ops;
    ops.applies = [] { return true; };
    ops.frame = [] { return g_frame; };
    ops.sample = [](int port, FighterSample& out) {
        out = port == 0 ? attackerAt(g_frame) : FighterSample{};
        return true;
    };
    ops.waitAfterRecovery = 1;
    ops.refineGuard = 1;
    framedata::Install(ops);
}

// One practice frame: the frame-start callback with its samples and the measurement.
void practiceFrame(benchmark::State& state) {
    install();
    g_frame = 1;
    for (auto _ : state) {
        framedata::StepFrameStart({});
        ++g_frame;
    }
    benchmark::DoNotOptimize(framedata::OverlayActive());
}
BENCHMARK(practiceFrame);

// One Rodado Practice frame run again: the checkpoint saved at the first run and restored at the
// second, each run observed.
void checkpointSaveAndRestore(benchmark::State& state) {
    install();
    framedata::Gates gates;
    gates.sparringOn = gates.netplayActive = true;
    gates.localSide = 0;
    gates.netplayState = 6;
    g_frame = 1;
    for (auto _ : state) {
        framedata::StepBeforeInput(gates);
        ++g_frame;
        framedata::StepBeforeInput(gates);
        --g_frame;
        framedata::StepBeforeInput(gates); // run again: restored from its checkpoint
        ++g_frame;
    }
    benchmark::DoNotOptimize(framedata::OverlayActive());
}
BENCHMARK(checkpointSaveAndRestore);

} // namespace
