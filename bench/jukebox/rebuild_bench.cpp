#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

#include "launcher/jukebox/conversion_cache.h"
#include "launcher/jukebox/rebuild_bank.h"
#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/bank_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

// One bank rebuilt with one song (decode, loop finding, loudness, 44.1 -> 48 kHz, ADPCM), beside
// the ffmpeg tool's decode-resample-encode chain of the same song on one thread.
namespace {

struct Fixture {
    QTemporaryDir dir;
    QString song;
    QByteArray msx;
    double seconds = 30.0;

    Fixture() {
        if (const QByteArray env = qgetenv("BRUX_BENCH_SONG_SECONDS"); !env.isEmpty()) {
            seconds = env.toDouble();
        }
        song = dir.filePath(QStringLiteral("song.wav"));
        jukeboxtest::writeWav(song, jukeboxtest::randomNotes(5, 9, seconds, 44100, 2), 2, 44100);
        msx = jukeboxtest::buildBank(
            2, {{1, 0x69, 2, 48000, jukeboxtest::adpcmTone(220, 0.3, 2, 48000, 20.0)}});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double g_ourSeconds = 0.0;
double g_toolSeconds = 0.0;

void rebuildOneBank(benchmark::State& state) {
    Fixture& f = fixture();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        QByteArray out;
        QString error;
        if (!jukebox::rebuildBank(f.msx, {{{1}, f.song}}, 600, &out, &error, nullptr, nullptr,
                                  nullptr, nullptr, nullptr)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        cpu += cpuSeconds() - start;
        benchmark::DoNotOptimize(out);
    }
    g_ourSeconds = cpu / double(state.iterations());
    state.counters["music_s_per_cpu_s"] = f.seconds / g_ourSeconds;
}
BENCHMARK(rebuildOneBank)->Unit(benchmark::kMillisecond)->Iterations(2);

void toolChain(benchmark::State& state) {
    Fixture& f = fixture();
    const QString out = f.dir.filePath(QStringLiteral("tool.wav"));
    double wall = 0.0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess tool;
        tool.start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                    QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"), f.song,
                    QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"),
                    QStringLiteral("adpcm_ima_wav"), out});
        if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        wall += double(timer.nsecsElapsed()) * 1e-9;
    }
    g_toolSeconds = wall / double(state.iterations());
    state.counters["music_s_per_s"] = f.seconds / g_toolSeconds;
}
BENCHMARK(toolChain)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// What an apply costs for a bank already in the cache: the key, the hit test, the touch.
void cacheHit(benchmark::State& state) {
    Fixture& f = fixture();
    const QString folder = f.dir.filePath(QStringLiteral("cache/tqb/tune"));
    QDir().mkpath(folder);
    for (auto _ : state) {
        const QString key =
            jukebox::cacheKey(QStringLiteral("tune"), {{{1}, f.song}, {{2}, f.song}});
        const QString entry = folder + QLatin1Char('/') + key;
        benchmark::DoNotOptimize(QFile::exists(entry + QStringLiteral("/tune.msx")));
        jukebox::touchFile(folder + QStringLiteral("/track.txt"));
    }
}
BENCHMARK(cacheHit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ourSeconds > 0 && g_toolSeconds > 0) {
        std::printf("rebuild %.3f s vs tool chain %.3f s for %.0f s of music: %.2fx the tool\n",
                    g_ourSeconds, g_toolSeconds, fixture().seconds, g_ourSeconds / g_toolSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
