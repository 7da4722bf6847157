#include <QApplication>
#include <QCommandLineParser>
#include <QLockFile>
#include <QMessageBox>
#include <QSslSocket>
#include <QStyleFactory>
#include <QTextStream>

#include <optional>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launch_options.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/launcher_version.h"
#include "launcher/core/settings.h"
#include "launcher/core/stand_in_window.h"
#include "launcher/core/theme.h"
#include "launcher/core/window_helpers.h"
#include "launcher/jukebox/loops_printer.h"
#include "launcher/jukebox/plan_printer.h"

namespace {

constexpr int LOCK_WAIT_MS = 200;
// The launcher that installed an update may still be closing.
constexpr int LOCK_WAIT_AFTER_UPDATE_MS = 30000;

const QString TITLE = QStringLiteral("BRUX Rodado");

// A box nobody could see (a headless platform) would wait for ever: the text goes to stderr.
void tellUser(QMessageBox::Icon icon, const QString& text) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        QTextStream(stderr) << text << '\n';
        return;
    }
    QMessageBox box(icon, TITLE, text, QMessageBox::Ok);
    box.exec();
}

// The jukebox's console modes print and end without a window; --jukebox wins over
// --jukebox-loops, and --jukebox-set alone does nothing.
std::optional<int> runConsoleMode(const QCommandLineParser& parser) {
    if (parser.isSet(QStringLiteral("jukebox"))) {
        return printJukeboxPlan(parser.value(QStringLiteral("jukebox")),
                                parser.value(QStringLiteral("jukebox-set")));
    }
    if (parser.isSet(QStringLiteral("jukebox-loops"))) {
        return printJukeboxLoops(parser.value(QStringLiteral("jukebox-loops")));
    }
    return std::nullopt;
}

void chooseTlsBackend() {
    if (QSslSocket::availableBackends().contains(QStringLiteral("schannel"))) {
        QSslSocket::setActiveBackend(QStringLiteral("schannel"));
    }
    launcherLog(QStringLiteral("tls backend %1, %2")
                    .arg(QSslSocket::activeBackend(), QSslSocket::sslLibraryVersionString()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(TITLE);
    QApplication::setOrganizationName(QStringLiteral("BRUX"));
    QApplication::setApplicationVersion(LAUNCHER_VERSION);

    QCommandLineParser parser;
    addLaunchOptions(parser);
    parser.process(app);

    settings::open(configOption(parser));
    setBackgroundMode(settings::devBackground());
    launcherLog(QStringLiteral("launcher %1 starting, settings %2")
                    .arg(LAUNCHER_VERSION, settings::iniPath()));

    QLockFile instanceLock(settings::iniPath() + QStringLiteral(".instance"));
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(hasUpdatedOption(parser) ? LOCK_WAIT_AFTER_UPDATE_MS
                                                       : LOCK_WAIT_MS)) {
        tellUser(QMessageBox::Information,
                 QStringLiteral("BRUX Rodado is already running with these settings."));
        return 0;
    }

    QString catalogError;
    if (!GameCatalog::instance().load(&catalogError)) {
        tellUser(QMessageBox::Critical, catalogError);
        return 1;
    }

    if (const std::optional<int> code = runConsoleMode(parser)) {
        return *code;
    }

    chooseTlsBackend();
    installFontSubstitutes();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    app.setStyleSheet(styleSheet());
    QApplication::setWindowIcon(appIcon());

    const LaunchOptions options = readLaunchOptions(parser);
    int exitCode = 0;
    {
        StandInWindow window(options);
        window.show();
        exitCode = QApplication::exec();
        launcherLog(QStringLiteral("launcher exiting (%1)").arg(exitCode));
    }
    return exitCode;
}
