/*
 * Compares the bank rebuild with an ffmpeg process on the same songs, and also times the steps of
 * a cache hit. One fixture, built on first use and outside the timed loops, writes the songs and
 * the source bank that the benchmarks draw on. The two sides leave their CPU seconds per iteration
 * in globals, and main prints the ratio once both have run.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

#include "launcher/jukebox/conversion_cache.h"
#include "launcher/jukebox/rebuild_bank.h"
#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/bank_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

// One bank rebuilt with three songs (decode, loop finding, loudness match and limiter,
// 44.1 -> 48 kHz, loop cut, ADPCM), beside one ffmpeg process decoding, resampling to 48 kHz and
// encoding IMA ADPCM the same three songs on one thread. Both sides are measured in CPU seconds
// (ffmpeg's from the children's usage), so other load on the machine does not tilt the ratio.
namespace {

constexpr int SONGS = 3;
constexpr int RATE = 44100;

// An 8 s intro, then a 30 s passage over and over: songs repeat, so the loop is searched,
// refined and cut as for real music.
QList<qint16> repeatingSong(quint32 seed, double seconds) {
    QList<qint16> song = jukeboxtest::randomNotes(seed, seed, 8.0, RATE, 2);
    const QList<qint16> passage = jukeboxtest::randomNotes(seed + 10, seed + 10, 30.0, RATE, 2);
    // Samples of both channels, rounded down to whole frames first: 90 s give 7938000.
    const qsizetype total = qsizetype(seconds * RATE) * 2;
    while (song.size() < total) {
        // The last passage is cut to fit: 90 s are the intro, two full passages and 22 s of a
        // third. A length of 8 s or less leaves the intro alone, with no repeat to find.
        song += passage.mid(0, total - song.size());
    }
    return song;
}

struct Fixture {
    QTemporaryDir dir;
    QList<jukebox::SongAssignment> songs;
    QByteArray msx;
    double seconds = 90.0;

    Fixture() {
        // Has to come before the songs are written, since their length and the later
        // music-per-second counters both use this value. Unset or empty keeps the default.
        if (const QByteArray env = qgetenv("BRUX_BENCH_SONG_SECONDS"); !env.isEmpty()) {
            seconds = env.toDouble();
        }
        QList<jukeboxtest::FixtureStream> streams;
        for (int i = 0; i < SONGS; ++i) {
            const QString path = dir.filePath(QStringLiteral("song%1.wav").arg(i));
            jukeboxtest::writeWav(path, repeatingSong(quint32(5 + i), seconds), 2, RATE);
            // The same i + 1 numbers the song's assignment and the bank's stream below, which ties
            // each song to the stream it replaces.
            songs.append({{i + 1}, path});
            streams.append(
                {i + 1, 0x69, 2, 48000, jukeboxtest::adpcmTone(220 + 40 * i, 0.3, 2, 48000, 20.0)});
        }
        msx = jukeboxtest::buildBank(2, streams);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Adds user and system time. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN
// covers only children that have ended and been waited for.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Zero means that side has not finished a run, because it was filtered out or skipped; main relies
// on this.
double g_ourSeconds = 0.0;
double g_toolSeconds = 0.0;

void rebuildThreeSongs(benchmark::State& state) {
    Fixture& f = fixture();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds(RUSAGE_SELF);
        QByteArray out;
        QString error;
        QList<jukebox::LoopInfo> loops;
        if (!jukebox::rebuildBank(f.msx, f.songs, 600, &out, &error, nullptr, nullptr, nullptr,
                                  nullptr, &loops)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        // Taken before the loops are checked, so the check is not counted.
        cpu += cpuSeconds(RUSAGE_SELF) - start;
        benchmark::DoNotOptimize(out);
        for (const jukebox::LoopInfo& loop : loops) {
            // A song without a found loop would not go through the loop cut, and its time would
            // not stand for the full rebuild.
            if (!loop.found) {
                state.SkipWithError("a song's repeat was not found");
                return;
            }
        }
    }
    g_ourSeconds = cpu / double(state.iterations());
    state.counters["cpu_s"] = g_ourSeconds;
    // With the default length this is 270 s of music over the CPU time, so 2.7 s of CPU would give
    // 100.
    state.counters["music_s_per_cpu_s"] = SONGS * f.seconds / g_ourSeconds;
}
BENCHMARK(rebuildThreeSongs)->Unit(benchmark::kMillisecond)->Iterations(3);

void toolChain(benchmark::State& state) {
    Fixture& f = fixture();
    // The -y lets later iterations overwrite the output files without ffmpeg stopping to ask.
    QStringList args{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                     QStringLiteral("-threads"), QStringLiteral("1")};
    for (const jukebox::SongAssignment& song : f.songs) {
        args << QStringLiteral("-i") << song.path;
    }
    for (int i = 0; i < SONGS; ++i) {
        // One process writes all the songs: input i is mapped to output i, and the options apply
        // to the output file named after them.
        args << QStringLiteral("-map") << QString::number(i) << QStringLiteral("-ar")
             << QStringLiteral("48000") << QStringLiteral("-c:a") << QStringLiteral("adpcm_ima_wav")
             << f.dir.filePath(QStringLiteral("tool%1.wav").arg(i));
    }
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds(RUSAGE_CHILDREN);
        QProcess tool;
        tool.start(QStringLiteral("ffmpeg"), args);
        // Waiting also collects the child, without which its time would be missing from the
        // reading below. A failed start or two minutes without an end counts as failure too.
        if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        cpu += cpuSeconds(RUSAGE_CHILDREN) - start;
    }
    g_toolSeconds = cpu / double(state.iterations());
    state.counters["cpu_s"] = g_toolSeconds;
    state.counters["music_s_per_cpu_s"] = SONGS * f.seconds / g_toolSeconds;
}
// The work is done in another process, so the library's own CPU time would show next to nothing;
// the clock is reported instead.
BENCHMARK(toolChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What an apply costs for a bank already in the cache: the key, the hit test, the touch.
void cacheHit(benchmark::State& state) {
    Fixture& f = fixture();
    const QString folder = f.dir.filePath(QStringLiteral("cache/tqb/tune"));
    // The folder must exist before the loop, which touches a file in it.
    QDir().mkpath(folder);
    for (auto _ : state) {
        // The key is worked out anew in each iteration, as it is part of the cost measured.
        const QString key = jukebox::cacheKey(QStringLiteral("tune"), f.songs);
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
    // Both must be above zero, which also keeps the ratio from dividing by zero when a filter
    // leaves out one side.
    if (g_ourSeconds > 0 && g_toolSeconds > 0) {
        std::printf("rebuild %.3f s vs ffmpeg chain %.3f s of CPU for %d songs of %.0f s: %.2fx "
                    "the tool\n",
                    g_ourSeconds, g_toolSeconds, SONGS, fixture().seconds,
                    g_ourSeconds / g_toolSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
