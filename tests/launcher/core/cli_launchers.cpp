/*
 * Runs the launcher and the server as real child processes for the command-line tests. The first
 * start of a launcher also brings up the server, whose banner line gives the address and
 * fingerprint handed to each launcher. Tests then follow a launcher through its log file, which is
 * read afresh at each poll. Shutdown goes the other way round: launchers first, then the server.
 */
#include "tests/launcher/core/cli_launchers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUdpSocket>

#include "tests/fixtures/server/qt_wait.h"

namespace {

// Without BRUX_TEST_BIN the path becomes "/name", and the copy or process start that uses it
// fails.
QString bin(const char* name) {
    return qEnvironmentVariable("BRUX_TEST_BIN") + QLatin1Char('/') + QString::fromLatin1(name);
}

// Port 0 lets the system choose a free port. The socket closes on return, so the launcher can bind
// that number itself.
int freeUdpPort() {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Asks politely first and kills after 5 s. The last wait lets the process end before its QProcess
// is destroyed.
void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

} // namespace

// The body runs before the members are destroyed, so the process is stopped while its folder still
// exists.
Launcher::~Launcher() {
    stop(process);
}

// Gives an empty string while there is no log yet, so a polling caller just tries again.
QString Launcher::log() const {
    QFile file(dir.filePath(QStringLiteral("brux-launcher.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void Launcher::start(const QString& address, const QString& fingerprint, const QStringList& more,
                     const QProcessEnvironment& extra) {
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("tqb"));
    QDir().mkpath(folder + QStringLiteral("/assets"));
    QFile xbe(folder + QStringLiteral("/assets/default.xbe"));
    ASSERT_TRUE(xbe.open(QIODevice::WriteOnly));
    xbe.write("XBEH");
    xbe.close();
    const QString exe = folder + QStringLiteral("/TQB");
    ASSERT_TRUE(QFile::copy(bin("fake_runtime"), exe));
    // Adds the owner's execute bit to the copied permissions; the launcher could not run the game
    // without it.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    const QString ini = dir.filePath(QStringLiteral("brux-launcher.ini"));
    {
        // The block ends the life of the settings object, which writes the ini file before the
        // launcher reads it.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("games/tqb/exe"), exe);
        settings.setValue(QStringLiteral("rodado/game_port"), freeUdpPort());
        settings.setValue(QStringLiteral("rodado/practice_while_waiting"), false);
        settings.setValue(QStringLiteral("rodado/search_again"), false);
        settings.setValue(QStringLiteral("dev/udp_loopback"), true);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // For ann this sets PW_ANN to pass-ann. The command line names only the variable, so the
    // password does not appear there.
    env.insert(QStringLiteral("PW_") + name.toUpper(), QStringLiteral("pass-") + name);
    env.insert(QStringLiteral("FAKE_RUNTIME_NETPLAY"), QStringLiteral("1"));
    env.insert(QStringLiteral("FAKE_RUNTIME_RESULT"),
               QStringLiteral("winner=1 p1_rounds=2 p2_rounds=1"));
    env.insert(QStringLiteral("FAKE_RUNTIME_BOOT_MS"), QStringLiteral("300"));
    // Inserted last, so a test's own values replace the defaults above, such as another
    // FAKE_RUNTIME_RESULT.
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The test's options come last, so it can repeat one given here, such as --password-env, with
    // another value.
    process.start(bin("BRUXLauncher"),
                  QStringList{QStringLiteral("--config"), ini, QStringLiteral("--server"), address,
                              QStringLiteral("--fingerprint"), fingerprint,
                              QStringLiteral("--user"), name, QStringLiteral("--password-env"),
                              QStringLiteral("PW_") + name.toUpper(), QStringLiteral("--game"),
                              QStringLiteral("tqb")} +
                      more);
    ASSERT_TRUE(process.waitForStarted());
}

void CliTest::startServer() {
    ensureQtApplication();
    QStringList arguments = serverArguments;
    for (const char* name : {"ann", "bo", "cy"}) {
        arguments << QStringLiteral("--account")
                  << QStringLiteral("%1:pass-%1").arg(QString::fromLatin1(name));
    }
    server.start(bin("rodado_standin_server"), arguments);
    ASSERT_TRUE(server.waitForStarted());
    // Waits for a complete line, because a partly received banner could cut the fingerprint short.
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 10000));
    const QString banner = QString::fromUtf8(server.readLine()).trimmed();
    const auto fields =
        QRegularExpression(QStringLiteral("address=(\\S+) fingerprint=(\\S+)")).match(banner);
    ASSERT_TRUE(fields.hasMatch()) << banner.toStdString();
    // Set only after every check has passed, so an empty address tells start() that there is no
    // usable server.
    address = fields.captured(1);
    fingerprint = fields.captured(2);
}

void CliTest::TearDown() {
    // Destroying the launchers stops their processes while the server is still up.
    launchers.clear();
    stop(server);
}

Launcher& CliTest::start(const char* name, const QStringList& more,
                         const QProcessEnvironment& env) {
    if (address.isEmpty()) {
        startServer();
    }
    // A list keeps its elements in place, so references returned earlier stay valid when more
    // launchers are added.
    Launcher& launcher = launchers.emplace_back();
    launcher.name = QString::fromLatin1(name);
    // A failed ASSERT leaves only startServer(), so the address is checked again. The launcher
    // returned then was never started and its log stays empty, which makes the test's own waits
    // fail.
    if (!address.isEmpty()) {
        launcher.start(address, fingerprint, more, env);
    }
    return launcher;
}

bool CliTest::waitForAll(const QString& text, int timeoutMs) {
    return waitUntil(
        [&] {
            // With no launchers the answer is true at once.
            for (const Launcher& launcher : launchers) {
                if (!launcher.log().contains(text)) {
                    return false;
                }
            }
            return true;
        },
        timeoutMs);
}
