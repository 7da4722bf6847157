#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include "launcher/jukebox/loop_finder.h"
#include "launcher/jukebox/resample.h"
#include "tests/launcher/jukebox/test_support.h"

// findLoop against song length on songs without a repeat, so the whole lag search runs (its
// share grows with the square of the length; the rest, the analysis signal and the spectra, is
// linear). "peak_MB" is the growth of the process's peak resident size during the call, the
// song itself excluded; "ms_per_song_s" (the thread's CPU time, so that other load on the machine
// does not tilt it) shows how far the time is from linear. The peer is the
// analysis alone (the mono 11025 Hz signal and its spectra) of the same songs, linear by
// construction: the ratio of the two per song second should not grow with the length.
namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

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

// Milliseconds per song second of each side, by song length.
std::map<int, double> g_finder;
std::map<int, double> g_analysis;

void findLoopBySongLength(benchmark::State& state) {
    const double seconds = double(state.range(0));
    const QList<qint16> song = jukeboxtest::randomNotes(7, 7, seconds, 44100, 2);
    double peakMb = 0.0;
    double cpuMs = 0.0;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = statusKb("VmRSS");
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(jukebox::findLoop(song, 2, 44100));
        cpuMs += threadCpuMs() - start;
        peakMb = std::max(peakMb, double(statusKb("VmHWM") - before) / 1024.0);
    }
    state.counters["ms_per_song_s"] = cpuMs / double(state.iterations()) / seconds;
    g_finder[int(seconds)] = state.counters["ms_per_song_s"];
    state.counters["peak_MB"] = peakMb;
    state.counters["song_s"] = seconds;
}
BENCHMARK(findLoopBySongLength)
    ->Arg(30)
    ->Arg(120)
    ->Arg(300)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond);

void analysisBySongLength(benchmark::State& state) {
    const double seconds = double(state.range(0));
    const QList<qint16> song = jukeboxtest::randomNotes(7, 7, seconds, 44100, 2);
    double cpuMs = 0.0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        std::vector<float> signal;
        signal.reserve(size_t(seconds * jukebox::LOOP_ANALYSIS_RATE) + 1);
        jukebox::resampleBlocks(song, 2, 44100, 1, jukebox::LOOP_ANALYSIS_RATE,
                                [&signal](const qint16* values, qint64 count) {
                                    for (qint64 i = 0; i < count; ++i) {
                                        signal.push_back(float(values[i]) / 32768.0f);
                                    }
                                });
        int frames = 0;
        benchmark::DoNotOptimize(jukebox::spectralFrames(signal, &frames));
        cpuMs += threadCpuMs() - start;
    }
    state.counters["ms_per_song_s"] = cpuMs / double(state.iterations()) / seconds;
    g_analysis[int(seconds)] = state.counters["ms_per_song_s"];
}
BENCHMARK(analysisBySongLength)
    ->Arg(30)
    ->Arg(120)
    ->Arg(300)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto shortest = g_finder.begin();
    for (const auto& [seconds, finder] : g_finder) {
        const auto analysis = g_analysis.find(seconds);
        if (analysis == g_analysis.end() || analysis->second <= 0) {
            continue;
        }
        std::printf("%4d s: loop finder %.3f ms, analysis alone %.3f ms per song second: %.2fx "
                    "the analysis; %.2fx the finder's time per second at %d s\n",
                    seconds, finder, analysis->second, finder / analysis->second,
                    finder / shortest->second, shortest->first);
    }
    benchmark::Shutdown();
    return 0;
}
