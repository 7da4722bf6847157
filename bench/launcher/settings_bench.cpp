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

// A display step and its floor, taken in turns in the same loop so that both meet the same disk
// (the flushes dominate, and the disk's load moves from one moment to the next).
void BM_DisplayStepBesideTwoDurableWrites(benchmark::State& state) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    settings::setValue(QStringLiteral("display/brightness"), 100);
    QFile iniFile(settings::iniPath());
    iniFile.open(QIODevice::ReadOnly);
    const QByteArray ini = iniFile.readAll();
    const QByteArray display = settings::displayFileText();
    const std::string iniPath = (dir.path() + "/peer.ini").toStdString();
    const std::string displayPath = (dir.path() + "/peer.txt").toStdString();
    int value = 50;
    qint64 stepNs = 0;
    qint64 floorNs = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        settings::setValue(QStringLiteral("display/brightness"), 50 + value++ % 150);
        stepNs += timer.nsecsElapsed();
        timer.start();
        host::file_replace::WriteWhole(iniPath, ini.constData(), size_t(ini.size()));
        host::file_replace::WriteWhole(displayPath, display.constData(), size_t(display.size()));
        floorNs += timer.nsecsElapsed();
    }
    const double n = double(state.iterations());
    state.counters["step_us"] = double(stepNs) / n / 1000.0;
    state.counters["floor_us"] = double(floorNs) / n / 1000.0;
    state.counters["ratio"] = double(stepNs) / double(floorNs);
    if (n > 10) {
        std::printf("display step %.0f us, two durable writes %.0f us: %.2fx the floor\n",
                    double(stepNs) / n / 1000.0, double(floorNs) / n / 1000.0,
                    double(stepNs) / double(floorNs));
    }
}
BENCHMARK(BM_DisplayStepBesideTwoDurableWrites)->Unit(benchmark::kMicrosecond);

void BM_SetDisplayKey(benchmark::State& state) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    int value = 50;
    for (auto _ : state) {
        settings::setValue(QStringLiteral("display/brightness"), 50 + value++ % 150);
    }
}
BENCHMARK(BM_SetDisplayKey)->Unit(benchmark::kMicrosecond);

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
    benchmark::Shutdown();
    return 0;
}
