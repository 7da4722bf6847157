#pragma once

// Shared by the game-management tests: a Qt application, a private settings folder per test
// process, waiting on the event loop, and runtime folders with the fake runtime in them.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <ostream>

#include "launcher/core/settings.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace gamestest {

// One application and one settings folder for the whole test process.
inline QTemporaryDir& testRoot() {
    static int argc = 1;
    static char name[] = "games_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    static QTemporaryDir root;
    static bool opened = false;
    if (!opened) {
        opened = true;
        QDir().mkpath(root.filePath(QStringLiteral("launcher")));
        settings::open(root.filePath(QStringLiteral("config/brux-launcher.ini")),
                       root.filePath(QStringLiteral("launcher")));
    }
    return root;
}

inline QString rootPath(const QString& name) {
    return testRoot().filePath(name);
}

// Runs the event loop until `done` holds or `timeoutMs` passed; the result of `done`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QString fakeRuntimeBinary() {
    return qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime");
}

inline QString fakeRuntimeScript() {
    return QStringLiteral(BRUX_FAKE_RUNTIME_SCRIPT);
}

// <root>/<name>/<program> (a copy of the fake runtime), with assets/default.xbe beside it when
// `withAssets`; returns the program's path.
inline QString makeRuntimeFolder(const QString& name,
                                 const QString& program = QStringLiteral("TQB"),
                                 bool withAssets = true) {
    const QString folder = rootPath(name);
    QDir().mkpath(folder);
    const QString exe = folder + QLatin1Char('/') + program;
    QFile::remove(exe);
    QFile::copy(fakeRuntimeBinary(), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    if (withAssets) {
        writeAll(folder + QStringLiteral("/assets/default.xbe"), QByteArray("XBEH"));
    }
    return exe;
}

inline QString launcherLogText() {
    return QString::fromUtf8(readAll(settings::dir() + QStringLiteral("/brux-launcher.log")));
}

} // namespace gamestest
