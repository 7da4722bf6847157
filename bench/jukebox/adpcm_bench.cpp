/*
 * Times the ADPCM encoder and decoder on the same generated notes, counting PCM bytes on both
 * sides so that the two rates compare directly.
 */
#include <benchmark/benchmark.h>

#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/test_support.h"

// Throughput in MB of 16-bit PCM per second, both directions, on 10 s of stereo music.
static void adpcmEncode(benchmark::State& state) {
    const QList<qint16> pcm = jukeboxtest::randomNotes(1, 1, 10.0, 44100, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::encodeXboxAdpcm(pcm, 2));
    }
    // The size counts samples of both channels, two bytes each: 882000 samples for 10 s, or
    // 1764000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * pcm.size() * 2);
}
BENCHMARK(adpcmEncode)->Unit(benchmark::kMillisecond);

static void adpcmDecode(benchmark::State& state) {
    const QList<qint16> pcm = jukeboxtest::randomNotes(1, 1, 10.0, 44100, 2);
    const QByteArray data = jukebox::encodeXboxAdpcm(pcm, 2);
    qint64 produced = 0;
    for (auto _ : state) {
        const QList<qint16> out = jukebox::decodeXboxAdpcm(data.constData(), data.size(), 2);
        // Counted from the real output, whose length need not equal the source's.
        produced += out.size() * 2;
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(produced);
}
BENCHMARK(adpcmDecode)->Unit(benchmark::kMillisecond);
