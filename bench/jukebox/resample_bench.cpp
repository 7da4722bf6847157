#include <benchmark/benchmark.h>

#include "launcher/jukebox/resample.h"
#include "tests/launcher/jukebox/test_support.h"

// 44.1 -> 48 kHz stereo: source frames per second (the bank rebuild's common case), and the
// loop finder's stereo -> mono 11025 Hz conversion.
static void resample44To48Stereo(benchmark::State& state) {
    const QList<qint16> pcm = jukeboxtest::randomNotes(1, 1, 10.0, 44100, 2);
    jukebox::sincTable(0.92); // built once per process, not per call
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::resample(pcm, 2, 44100, 2, 48000));
    }
    state.SetItemsProcessed(state.iterations() * pcm.size() / 2);
}
BENCHMARK(resample44To48Stereo)->Unit(benchmark::kMillisecond);

static void resampleToAnalysis(benchmark::State& state) {
    const QList<qint16> pcm = jukeboxtest::randomNotes(1, 1, 10.0, 44100, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::resample(pcm, 2, 44100, 1, 11025));
    }
    state.SetItemsProcessed(state.iterations() * pcm.size() / 2);
}
BENCHMARK(resampleToAnalysis)->Unit(benchmark::kMillisecond);
