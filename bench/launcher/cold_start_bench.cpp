// Cold start of BRUXLauncher: process start, options, settings, lock, catalogue, TLS, style and
// the first window on the screen (the window is shown once the look is applied).
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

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

void BM_ColdStartToFirstWindow(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run)");
        return;
    }
    QTemporaryDir dir;
    const QString program = qEnvironmentVariable("BRUX_TEST_BIN") + "/BRUXLauncher";
    int run = 0;
    for (auto _ : state) {
        // A settings folder of its own per run: no lock left by the previous one to look at.
        const QString config = QStringLiteral("%1/%2/brux-launcher.ini").arg(dir.path()).arg(run++);
        QProcess launcher;
        QElapsedTimer elapsed;
        elapsed.start();
        launcher.start(program, {QStringLiteral("--config"), config});
        if (!launcher.waitForStarted()) {
            state.SkipWithError("BRUXLauncher did not start");
            return;
        }
        while (!windowShown(launcher.processId())) {
            if (elapsed.elapsed() > GIVE_UP_MS || launcher.state() != QProcess::Running) {
                state.SkipWithError("no window appeared");
                return;
            }
            QThread::usleep(500);
        }
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        launcher.kill();
        launcher.waitForFinished();
    }
}
BENCHMARK(BM_ColdStartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
