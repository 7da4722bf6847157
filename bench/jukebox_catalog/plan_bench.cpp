/*
 * Times the jukebox's music-folder scan and its plan building over a generated tree of empty .mp3
 * files. MusicFolder writes the tree and opens a settings file inside the same temporary
 * directory. The cold scan gets a new tree for each iteration, the warm scan goes over one tree
 * repeatedly, and the plan benchmark scans once before its loop so that only buildPlan is timed.
 */
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "launcher/core/settings.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/soundtrack.h"

namespace {

constexpr int SOUNDTRACKS = 13;
constexpr int TRACKS = 350;

// A music folder of 13 soundtracks with 350 (empty) songs in all.
struct MusicFolder {
    QTemporaryDir dir;
    MusicFolder() {
        settings::open(dir.path() + QStringLiteral("/bench.ini"));
        for (int t = 0; t < TRACKS; ++t) {
            // Songs are dealt out in turn: 350 = 13 * 26 + 12, so folders 0 to 11 get 27 songs and
            // folder 12 gets 26.
            const QString folder =
                dir.path() + QStringLiteral("/music/Soundtrack %1").arg(t % SOUNDTRACKS);
            QDir().mkpath(folder);
            // The width of 2 pads single digits only: song 7 becomes "07 - Song 7.mp3", song 123
            // keeps its three digits.
            QFile file(folder +
                       QStringLiteral("/%1 - Song %2.mp3").arg(t, 2, 10, QLatin1Char('0')).arg(t));
            file.open(QIODevice::WriteOnly);
        }
    }
    QString path() const { return dir.path() + QStringLiteral("/music"); }
};

void scanCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MusicFolder folder;
        state.ResumeTiming();
        benchmark::DoNotOptimize(jukebox::scanMusicFolder(folder.path()));
    }
}
BENCHMARK(scanCold)->Iterations(3)->Unit(benchmark::kMillisecond);

void scanWarm(benchmark::State& state) {
    MusicFolder folder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::scanMusicFolder(folder.path()));
    }
    state.counters["tracks"] = TRACKS;
}
BENCHMARK(scanWarm)->Unit(benchmark::kMillisecond);

void planEveryStage(benchmark::State& state, const char* set) {
    MusicFolder folder;
    const QList<jukebox::Soundtrack> soundtracks = jukebox::scanMusicFolder(folder.path());
    jukebox::Config config;
    config.set = QString::fromLatin1(set);
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::buildPlan(QStringLiteral("tqn"), config, soundtracks));
    }
}
BENCHMARK_CAPTURE(planEveryStage, preset, "preset:Soundtrack 3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(planEveryStage, shuffle_all, "shuffle:*")->Unit(benchmark::kMicrosecond);

} // namespace
