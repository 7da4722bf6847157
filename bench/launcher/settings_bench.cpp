// A slider step on the settings page: the INI is saved and the display file rewritten (tmp,
// fsync, rename) for every display key; other keys only save the INI. The peer is the floor of a
// display step: two whole-file writes of the same sizes through write, fsync and rename.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "host/file_replace/file_replace.h"
#include "launcher/core/settings.h"

namespace {

double g_stepUs = 0.0;
double g_floorUs = 0.0;

double perIterationUs(const benchmark::State& state, double seconds) {
    return state.iterations() ? seconds * 1e6 / double(state.iterations()) : 0.0;
}

void BM_SetDisplayKey(benchmark::State& state) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    int value = 50;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        settings::setValue(QStringLiteral("display/brightness"), 50 + value++ % 150);
    }
    g_stepUs = perIterationUs(state, double(timer.nsecsElapsed()) * 1e-9);
}
BENCHMARK(BM_SetDisplayKey)->Unit(benchmark::kMicrosecond);

// Two durable writes: the INI's bytes and the display file's, each to a temporary that is made
// durable and renamed over the file.
void BM_TwoDurableWrites(benchmark::State& state) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    settings::setValue(QStringLiteral("display/brightness"), 100);
    QFile iniFile(settings::iniPath());
    iniFile.open(QIODevice::ReadOnly);
    const QByteArray ini = iniFile.readAll();
    const QByteArray display = settings::displayFileText();
    const std::string iniPath = (dir.path() + "/peer.ini").toStdString();
    const std::string displayPath = (dir.path() + "/peer.bin").toStdString();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        host::file_replace::WriteWhole(iniPath, ini.constData(), size_t(ini.size()));
        host::file_replace::WriteWhole(displayPath, display.constData(), size_t(display.size()));
    }
    g_floorUs = perIterationUs(state, double(timer.nsecsElapsed()) * 1e-9);
}
BENCHMARK(BM_TwoDurableWrites)->Unit(benchmark::kMicrosecond);

void BM_SetOtherKey(benchmark::State& state) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    int value = 0;
    for (auto _ : state) {
        settings::setValue(QStringLiteral("rodado/max_ping"), value++);
    }
}
BENCHMARK(BM_SetOtherKey)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_stepUs > 0 && g_floorUs > 0) {
        std::printf("display step %.0f us, two durable writes %.0f us: %.2fx the floor\n", g_stepUs,
                    g_floorUs, g_stepUs / g_floorUs);
    }
    benchmark::Shutdown();
    return 0;
}
