#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A launcher process on the offscreen platform, where the "already running" box goes to stderr.
std::unique_ptr<QProcess> startLauncher(const QString& config, const QString& runtimeDir,
                                        QStringList extra = {}) {
    auto launcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    launcher->setProcessEnvironment(env);
    launcher->start(qEnvironmentVariable("BRUX_TEST_BIN") + "/BRUXLauncher",
                    QStringList{QStringLiteral("--config"), config} + extra);
    return launcher;
}

// The window phase begins after the TLS line: the lock is held and the catalogue loaded.
bool reachesWindow(const QString& log, int lines) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count("tls backend") >= lines) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

QString privateRuntimeDir(const QTemporaryDir& dir) {
    const QString runtimeDir = dir.path() + "/run";
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return runtimeDir;
}

} // namespace

TEST(LauncherEntry, OneLauncherPerSettingsFile) {
    QTemporaryDir dir;
    const QString runtimeDir = privateRuntimeDir(dir);
    const QString first = dir.path() + "/a/brux-launcher.ini";
    const QString other = dir.path() + "/b/brux-launcher.ini";

    auto holder = startLauncher(first, runtimeDir);
    ASSERT_TRUE(reachesWindow(dir.path() + "/a/brux-launcher.log", 1));
    EXPECT_TRUE(QFile::exists(first + ".instance"));

    auto second = startLauncher(first, runtimeDir);
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().contains(
        "BRUX Rodado is already running with these settings."));

    auto beside = startLauncher(other, runtimeDir);
    EXPECT_TRUE(reachesWindow(dir.path() + "/b/brux-launcher.log", 1));

    // A killed holder leaves its lock file behind; the next launcher takes the lock over.
    holder->kill();
    holder->waitForFinished();
    auto next = startLauncher(first, runtimeDir);
    EXPECT_TRUE(reachesWindow(dir.path() + "/a/brux-launcher.log", 2));
    for (QProcess* process : {beside.get(), next.get()}) {
        process->kill();
        process->waitForFinished();
    }
}

TEST(LauncherEntry, AnUpdatedLauncherWaitsForTheOneItReplaces) {
    QTemporaryDir dir;
    const QString runtimeDir = privateRuntimeDir(dir);
    const QString config = dir.path() + "/brux-launcher.ini";
    auto previous = startLauncher(config, runtimeDir);
    ASSERT_TRUE(reachesWindow(dir.path() + "/brux-launcher.log", 1));
    auto updated = startLauncher(config, runtimeDir, {"--updated", "1.0.8"});
    // Well past the usual 200 ms wait, the new launcher is still waiting for the lock.
    EXPECT_FALSE(updated->waitForFinished(1500));
    previous->kill();
    previous->waitForFinished();
    EXPECT_TRUE(reachesWindow(dir.path() + "/brux-launcher.log", 2));
    EXPECT_EQ(updated->state(), QProcess::Running);
    updated->kill();
    updated->waitForFinished();
}
