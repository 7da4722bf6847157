/*
 * Times the loudness meter and the gain limiter on the same 30 s of generated stereo notes.
 */
#include <benchmark/benchmark.h>

#include "launcher/jukebox/limiter.h"
#include "launcher/jukebox/loudness.h"
#include "tests/launcher/jukebox/test_support.h"

// Both as multiples of real time: the "x_realtime" counter is seconds of audio per CPU second.
static void loudnessMeter(benchmark::State& state) {
    const QList<qint16> pcm = jukeboxtest::randomNotes(1, 1, 30.0, 44100, 2);
    for (auto _ : state) {
        // The meter takes frames, not samples, hence the halving: 1323000 frames for 30 s.
        benchmark::DoNotOptimize(jukebox::loudness(pcm.constData(), pcm.size() / 2, 2, 44100));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(loudnessMeter)->Unit(benchmark::kMillisecond);

static void limiterGain(benchmark::State& state) {
    const QList<qint16> source = jukeboxtest::randomNotes(1, 1, 30.0, 44100, 2);
    for (auto _ : state) {
        // Each iteration starts from the unamplified notes. QList shares its data until written
        // to, so the real copy happens inside the timed call.
        QList<qint16> pcm = source;
        jukebox::applyGain(pcm, 2, 44100, 9.0);
        benchmark::DoNotOptimize(pcm.constData());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(limiterGain)->Unit(benchmark::kMillisecond);
