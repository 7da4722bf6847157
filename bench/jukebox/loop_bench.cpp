#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

#include <QElapsedTimer>

#include "launcher/jukebox/loop_finder.h"
#include "tests/launcher/jukebox/test_support.h"

// findLoop against song length on songs without a repeat, so the whole lag search runs (its
// share grows with the square of the length; the rest, the analysis signal and the spectra, is
// linear). "peak_MB" is the growth of the process's peak resident size during the call, the
// song itself excluded; "ms_per_song_s" shows how far the time is from linear.
namespace {

qint64 statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoll(line.substr(key.size()));
        }
    }
    return 0;
}

// Resets the peak resident size to the current one (Linux: 5 written to clear_refs), after the
// allocator has handed back what earlier calls freed, so the growth is this call's own.
void resetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void findLoopBySongLength(benchmark::State& state) {
    const double seconds = double(state.range(0));
    const QList<qint16> song = jukeboxtest::randomNotes(7, 7, seconds, 44100, 2);
    double peakMb = 0.0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        resetPeak();
        const qint64 before = statusKb("VmRSS");
        benchmark::DoNotOptimize(jukebox::findLoop(song, 2, 44100));
        peakMb = std::max(peakMb, double(statusKb("VmHWM") - before) / 1024.0);
    }
    state.counters["ms_per_song_s"] =
        double(timer.nsecsElapsed()) * 1e-6 / double(state.iterations()) / seconds;
    state.counters["peak_MB"] = peakMb;
    state.counters["song_s"] = seconds;
}
BENCHMARK(findLoopBySongLength)
    ->Arg(30)
    ->Arg(120)
    ->Arg(300)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond);

} // namespace
