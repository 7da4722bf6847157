// The self-update's two costs beside their peers in the same run: a release downloaded over
// loopback https and hashed as it arrives (BRUX_BENCH_UPDATE_MIB, default 256) against
// `sha256sum` of the same bytes on disk ("vs_sha256sum": 1 is as fast); and 200 files put in
// place with set-aside names and synced data and folders against bare rename(2) calls of the
// same files ("vs_rename"). Everything is made in the temporary folder and removed after.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "launcher/core/settings.h"
#include "launcher/games/update_files.h"
#include "launcher/games/updater.h"
#include "tests/fixtures/server/https_file_server.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/test_ca.h"

namespace {

constexpr qint64 MIB = 1 << 20;
constexpr int INSTALL_FILES = 200;

// An unset variable gives the fallback. A set one gives at least 1: "64" yields 64, while "0" or
// text without a leading number yields 1.
qint64 setting(const char* name, qint64 fallback) {
    const char* value = std::getenv(name);
    return value ? std::max<qint64>(1, std::atoll(value)) : fallback;
}

// The fixed seed gives the same bytes in every run. They are filled in 32-bit words, so size must
// be a multiple of 4, as whole MiB and 16 KiB are.
QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Creates the missing parent folders first. False means that the file did not open or that fewer
// bytes were taken than given.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void BM_DownloadAndSha256(benchmark::State& state) {
    ensureQtApplication();
    QTemporaryDir root;
    // The settings live under the temporary root, so the user's own are not touched.
    settings::open(root.filePath(QStringLiteral("config/brux-launcher.ini")),
                   root.filePath(QStringLiteral("launcher")));
    if (!TestCa::trustForProcess()) {
        state.SkipWithError("no test certificate authority (openssl)");
        return;
    }
    const QByteArray body = randomBytes(setting("BRUX_BENCH_UPDATE_MIB", 256) * MIB);
    // The server encrypts on a thread of its own, as a real one would on its own machine.
    QThread serverThread;
    auto* server = new HttpsFileServer;
    server->setBody(body);
    if (!server->start()) {
        // No thread owns the server's deletion yet, so it is deleted directly; from the connection
        // below on, the end of serverThread does it.
        delete server;
        state.SkipWithError("the https server does not listen");
        return;
    }
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    serverThread.start();
    // Runs on every way out, including the early return in the loop. It is declared after
    // serverThread and so runs before that is destroyed, since destroying a QThread that still
    // runs aborts the program.
    const auto stopServer = qScopeGuard([&] {
        serverThread.quit();
        serverThread.wait();
    });
    const QString onDisk = root.filePath(QStringLiteral("release.bin"));
    writeFile(onDisk, body);
    // JSON numbers are doubles, which hold a byte count exactly up to 2^53. The digest is computed
    // here, outside the timed part.
    const QJsonObject offer = {
        {QStringLiteral("version"), QStringLiteral("1.0.10")},
        {QStringLiteral("size"), static_cast<double>(body.size())},
        {QStringLiteral("url"), server->url()},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())}};
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        Updater updater;
        bool checked = false;
        bool failed = false;
        // The progress text is the only sign used that the download passed its checks, and the
        // clock stops on it. If the updater's wording changes, this prefix must follow, or the
        // wait ends only by failure or timeout.
        QObject::connect(&updater, &Updater::progress, &updater, [&](const QString& text, int) {
            checked = checked || text.startsWith(QStringLiteral("Unpacking"));
        });
        QObject::connect(&updater, &Updater::failed, &updater, [&] { failed = true; });
        QElapsedTimer timer;
        timer.start();
        updater.download(Updater::parseOffer(offer));
        waitUntil([&] { return checked || failed; }, 600000);
        ours += timer.nsecsElapsed() / 1e9;
        // Unpacking is not part of this measurement, so the update is cancelled before the peer is
        // timed.
        updater.cancel();
        if (!checked) {
            state.SkipWithError("the download did not pass its checks");
            return;
        }
        timer.restart();
        QProcess sum;
        sum.setStandardOutputFile(QProcess::nullDevice());
        sum.start(QStringLiteral("sha256sum"), {onDisk});
        sum.waitForFinished(600000);
        // The peer's time includes starting the sha256sum process, which weighs more the smaller
        // the body is.
        peer += timer.nsecsElapsed() / 1e9;
    }
    // Both rates share this total. One iteration at the default 256 MiB is about 268.4 MB; with 2
    // s for the download and 1.5 s for sha256sum, vs_sha256sum is 0.75, so below 1 means slower
    // than the peer.
    const double megabytes = static_cast<double>(body.size()) / 1e6 * state.iterations();
    state.counters["MB_per_s"] = megabytes / ours;
    state.counters["sha256sum_MB_per_s"] = megabytes / peer;
    state.counters["vs_sha256sum"] = peer / ours;
}
// Real time, because encryption runs on another thread and sha256sum in another process, which
// this thread's CPU time would miss.
BENCHMARK(BM_DownloadAndSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Install200Files(benchmark::State& state) {
    QTemporaryDir root;
    const QByteArray content = randomBytes(16 * 1024);
    // Spreads the files over ten folders of 20: number 37 becomes part7/file37.bin. Release and
    // target get the same names, so every file put in place meets an existing one.
    const auto fill = [&](const QString& folder) {
        for (int i = 0; i < INSTALL_FILES; ++i) {
            writeFile(QStringLiteral("%1/part%2/file%3.bin").arg(folder).arg(i % 10).arg(i),
                      content);
        }
    };
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        const QString release = root.filePath(QStringLiteral("release"));
        const QString target = root.filePath(QStringLiteral("target"));
        fill(release);
        fill(target);
        QStringList setAside;
        QString failure;
        QElapsedTimer timer;
        timer.start();
        const bool done = replaceFiles(release, target, &setAside, &failure);
        ours += timer.nsecsElapsed() / 1e9;
        // Each of the 200 targets existed, so a complete install must report 200 set-aside names;
        // fewer would mean the timing covered less work.
        if (!done || setAside.size() != INSTALL_FILES) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        // Both trees are removed and filled again outside the timer, so the peer starts from the
        // same state and no set-aside file remains.
        QDir(release).removeRecursively();
        QDir(target).removeRecursively();

        fill(release);
        fill(target);
        timer.restart();
        for (int i = 0; i < INSTALL_FILES; ++i) {
            const QString name = QStringLiteral("/part%1/file%2.bin").arg(i % 10).arg(i);
            // Both paths are under one root, and rename(2) replaces an existing target in a single
            // step, without a set-aside name or a sync.
            std::rename(QFile::encodeName(release + name).constData(),
                        QFile::encodeName(target + name).constData());
        }
        peer += timer.nsecsElapsed() / 1e9;
        QDir(release).removeRecursively();
        QDir(target).removeRecursively();
    }
    state.counters["ms_per_install"] = ours * 1e3 / state.iterations();
    state.counters["rename_ms"] = peer * 1e3 / state.iterations();
    // Peer over ours again: 2 ms of renames against a 40 ms install gives 0.05.
    state.counters["vs_rename"] = peer / ours;
}
// Waiting for synced data uses hardly any CPU time, so real time is reported.
BENCHMARK(BM_Install200Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
