// Cold start of BRUXLauncher: process start, options, settings, lock, catalogue, TLS, style and
// the main window on the screen, beside the same start showing the small stand-in window and
// beside a Qt Widgets hello world; "rss_MB" is the resident size when the window appears. Each
// start is a returning user's: its settings file holds what a first start of the same program
// left in it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "host/process_windows/process_windows.h"

namespace {

constexpr qint64 GIVE_UP_MS = 20000;

bool windowShown(qint64 pid) {
    for (const auto& window : host::process_windows::TopLevelWindows()) {
        if (window.pid == pid && window.visible) {
            return true;
        }
    }
    return false;
}

// Mean seconds per start and resident MB of each program, for the ratios.
std::map<std::string, double>& meanSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}
std::map<std::string, double>& residentMb() {
    static std::map<std::string, double> mb;
    return mb;
}

double residentMbOf(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

// Starts the program on the settings file and waits for its window; false when none came.
bool startAndWait(QProcess* process, const QString& program, const QString& ini,
                  QElapsedTimer* elapsed) {
    elapsed->start();
    process->start(program, {QStringLiteral("--config"), ini});
    if (!process->waitForStarted()) {
        return false;
    }
    while (!windowShown(process->processId())) {
        if (elapsed->elapsed() > GIVE_UP_MS || process->state() != QProcess::Running) {
            return false;
        }
        QThread::usleep(500);
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The settings a first start leaves behind: what every later start finds.
QByteArray returningSettings(const QString& program, const QString& folder) {
    QByteArray settings("[server]\nauto_connect=false\n[rodado]\nupnp=false\n");
    QDir().mkpath(folder);
    const QString ini = folder + "/brux-launcher.ini";
    QProcess first;
    QElapsedTimer elapsed;
    if (writeFile(ini, settings) && startAndWait(&first, program, ini, &elapsed)) {
        // Whatever the window sets once it is up is part of a returning user's file too.
        QThread::msleep(1000);
        QFile file(ini);
        if (file.open(QIODevice::ReadOnly)) {
            settings = file.readAll();
        }
    }
    first.kill();
    first.waitForFinished();
    return settings;
}

void coldStart(benchmark::State& state, const char* programName) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run)");
        return;
    }
    QTemporaryDir dir;
    const QString program = qEnvironmentVariable("BRUX_TEST_BIN") + "/" + programName;
    const QByteArray settings = returningSettings(program, dir.path() + "/first");
    int run = 0;
    double total = 0;
    double rss = 0;
    for (auto _ : state) {
        // A settings folder of its own per run: no lock left by the previous one to look at,
        // and no connection attempt to wait for.
        const QString folder = QStringLiteral("%1/%2").arg(dir.path()).arg(run++);
        QDir().mkpath(folder);
        const QString ini = folder + "/brux-launcher.ini";
        writeFile(ini, settings);
        QProcess launcher;
        QElapsedTimer elapsed;
        if (!startAndWait(&launcher, program, ini, &elapsed)) {
            state.SkipWithError("no window appeared");
            return;
        }
        const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        total += seconds;
        rss = std::max(rss, residentMbOf(launcher.processId()));
        state.SetIterationTime(seconds);
        launcher.kill();
        launcher.waitForFinished();
    }
    if (state.iterations() > 0) {
        meanSeconds()[programName] = total / static_cast<double>(state.iterations());
        residentMb()[programName] = rss;
        state.counters["rss_MB"] = rss;
    }
}

void BM_ColdStartQtHello(benchmark::State& state) {
    coldStart(state, "bench_qt_hello");
}
BENCHMARK(BM_ColdStartQtHello)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: the same start-up showing the stand-in window the main window replaced.
void BM_ColdStartStandInWindow(benchmark::State& state) {
    coldStart(state, "bench_launcher_stand_in");
}
BENCHMARK(BM_ColdStartStandInWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ColdStartMainWindow(benchmark::State& state) {
    coldStart(state, "BRUXLauncher");
    const double ours = meanSeconds()["BRUXLauncher"];
    const double peer = meanSeconds()["bench_launcher_stand_in"];
    const double hello = meanSeconds()["bench_qt_hello"];
    if (ours > 0 && peer > 0) {
        state.counters["vs_stand_in"] = ours / peer;
        std::printf("main window start %.1f ms, stand-in window %.1f ms, ratio %.2f\n", ours * 1000,
                    peer * 1000, ours / peer);
    }
    if (ours > 0 && hello > 0) {
        state.counters["vs_hello"] = ours / hello;
        std::printf("main window start %.1f ms and %.0f MB, Qt hello world %.1f ms and %.0f MB: "
                    "%.2fx the time, %.2fx the memory\n",
                    ours * 1000, residentMb()["BRUXLauncher"], hello * 1000,
                    residentMb()["bench_qt_hello"], ours / hello,
                    residentMb()["BRUXLauncher"] / residentMb()["bench_qt_hello"]);
    }
}
BENCHMARK(BM_ColdStartMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
