// Two whole launcher processes play a ranked set against the stand-in server, driven only by
// their command lines; the runtimes are fake ones that play each match over the server's route.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <list>

#include "tests/fixtures/server/qt_wait.h"

namespace {

QString bin(const char* name) {
    return qEnvironmentVariable("BRUX_TEST_BIN") + QLatin1Char('/') + QString::fromLatin1(name);
}

int freeUdpPort() {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

struct Launcher {
    QString name;
    QTemporaryDir dir;
    QProcess process;

    ~Launcher() { stop(process); }

    QString log() const {
        QFile file(dir.filePath(QStringLiteral("brux-launcher.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Settings of its own, with the fake runtime installed as the game.
    void start(const QString& address, const QString& fingerprint, const QStringList& more) {
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("tqb"));
        QDir().mkpath(folder + QStringLiteral("/assets"));
        QFile xbe(folder + QStringLiteral("/assets/default.xbe"));
        ASSERT_TRUE(xbe.open(QIODevice::WriteOnly));
        xbe.write("XBEH");
        xbe.close();
        const QString exe = folder + QStringLiteral("/TQB");
        ASSERT_TRUE(QFile::copy(bin("fake_runtime"), exe));
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        const QString ini = dir.filePath(QStringLiteral("brux-launcher.ini"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("games/tqb/exe"), exe);
            settings.setValue(QStringLiteral("rodado/game_port"), freeUdpPort());
            settings.setValue(QStringLiteral("rodado/practice_while_waiting"), false);
            settings.setValue(QStringLiteral("rodado/search_again"), false);
            settings.setValue(QStringLiteral("dev/udp_loopback"), true);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PW_") + name.toUpper(), QStringLiteral("pass-") + name);
        env.insert(QStringLiteral("FAKE_RUNTIME_NETPLAY"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_RUNTIME_RESULT"),
                   QStringLiteral("winner=1 p1_rounds=2 p2_rounds=1"));
        env.insert(QStringLiteral("FAKE_RUNTIME_BOOT_MS"), QStringLiteral("300"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(bin("BRUXLauncher"),
                      QStringList{QStringLiteral("--config"), ini, QStringLiteral("--server"),
                                  address, QStringLiteral("--fingerprint"), fingerprint,
                                  QStringLiteral("--user"), name, QStringLiteral("--password-env"),
                                  QStringLiteral("PW_") + name.toUpper(), QStringLiteral("--game"),
                                  QStringLiteral("tqb")} +
                          more);
        ASSERT_TRUE(process.waitForStarted());
    }
};

// The stand-in server program with the accounts ann and bo.
class CliTest : public testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication();
        server.start(bin("rodado_standin_server"),
                     {QStringLiteral("--account"), QStringLiteral("ann:pass-ann"),
                      QStringLiteral("--account"), QStringLiteral("bo:pass-bo")});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 10000));
        const QString banner = QString::fromUtf8(server.readLine()).trimmed();
        const auto fields =
            QRegularExpression(QStringLiteral("address=(\\S+) fingerprint=(\\S+)")).match(banner);
        ASSERT_TRUE(fields.hasMatch()) << banner.toStdString();
        address = fields.captured(1);
        fingerprint = fields.captured(2);
    }
    void TearDown() override {
        launchers.clear();
        stop(server);
    }
    Launcher& start(const char* name, const QStringList& more) {
        Launcher& launcher = launchers.emplace_back();
        launcher.name = QString::fromLatin1(name);
        launcher.start(address, fingerprint, more);
        return launcher;
    }

    QProcess server;
    QString address;
    QString fingerprint;
    std::list<Launcher> launchers;
};

TEST_F(CliTest, TwoLaunchersPlayARankedSetFromTheCommandLine) {
    for (const char* name : {"ann", "bo"}) {
        start(name, {QStringLiteral("--queue"), QStringLiteral("ranked"), QStringLiteral("--mode"),
                     QStringLiteral("versus"), QStringLiteral("--character"), QStringLiteral("7"),
                     QStringLiteral("--auto-accept"), QStringLiteral("0")});
    }
    const bool over = waitUntil(
        [&] {
            for (const Launcher& launcher : launchers) {
                if (!launcher.log().contains(QStringLiteral("cli: series over"))) {
                    return false;
                }
            }
            return true;
        },
        200000);
    for (const Launcher& launcher : launchers) {
        const QString log = launcher.log();
        SCOPED_TRACE(launcher.name.toStdString() + " log:\n" + log.toStdString());
        EXPECT_TRUE(over);
        EXPECT_TRUE(log.contains(QStringLiteral("cli: signing in as ") + launcher.name));
        EXPECT_TRUE(log.contains(QStringLiteral("cli: queueing ranked tqb versus")));
        EXPECT_GE(log.count(QStringLiteral("acknowledged by the server")), 2) << "a set of games";
        EXPECT_FALSE(log.contains(QStringLiteral("pass-") + launcher.name));
    }
}

TEST_F(CliTest, AMissingPasswordVariableSignsNobodyIn) {
    Launcher& launcher =
        start("ann", {QStringLiteral("--password-env"), QStringLiteral("PW_NONE")});
    EXPECT_TRUE(waitUntil(
        [&] {
            return launcher.log().contains(
                QStringLiteral("cli: PW_NONE is not set; not signing in"));
        },
        20000))
        << launcher.log().toStdString();
    EXPECT_FALSE(launcher.log().contains(QStringLiteral("cli: signing in")));
}

TEST_F(CliTest, TheLeaderboardIsPicturedInBothOrders) {
    QTemporaryDir snaps;
    Launcher& launcher = start("ann", {QStringLiteral("--page"), QStringLiteral("leaderboard"),
                                       QStringLiteral("--snap-dir"), snaps.path()});
    const QDir folder(snaps.path());
    EXPECT_TRUE(waitUntil(
        [&] {
            return folder.exists(QStringLiteral("leaderboard-elo.png")) &&
                   folder.exists(QStringLiteral("leaderboard-respect.png"));
        },
        30000))
        << launcher.log().toStdString();
}

} // namespace
