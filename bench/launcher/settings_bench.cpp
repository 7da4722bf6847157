// A slider step on the settings page: the INI is synced and the display file rewritten (tmp,
// fsync, rename) for every display key; other keys only sync.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "launcher/core/settings.h"

namespace {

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
