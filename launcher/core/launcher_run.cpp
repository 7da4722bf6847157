#include "launcher/core/launcher_run.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSslSocket>
#include <QStyleFactory>
#include <QTextStream>

#include <future>
#include <memory>
#include <optional>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launch_options.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/launcher_version.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/core/window_helpers.h"
#include "launcher/jukebox/loops_printer.h"
#include "launcher/jukebox/plan_printer.h"
#include "launcher/jukebox/service.h"

namespace {

constexpr int LOCK_WAIT_MS = 200;
// The launcher that installed an update may still be closing.
constexpr int LOCK_WAIT_AFTER_UPDATE_MS = 30000;

const QString TITLE = QStringLiteral("BRUX Rodado");

// A box nobody could see (a console mode, a headless platform) would wait for ever: the text
// goes to stderr.
void tellUser(QMessageBox::Icon icon, const QString& text) {
    const QString platform = QGuiApplication::platformName();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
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

QString lockErrorText(QLockFile::LockError error) {
    return error == QLockFile::PermissionError
               ? QCoreApplication::translate("main", "its lock file cannot be made")
               : QCoreApplication::translate("main", "its lock file cannot be read");
}

void chooseTlsBackend() {
    if (QSslSocket::availableBackends().contains(QStringLiteral("schannel"))) {
        QSslSocket::setActiveBackend(QStringLiteral("schannel"));
    }
    launcherLog(QStringLiteral("tls backend %1, %2")
                    .arg(QSslSocket::activeBackend(), QSslSocket::sslLibraryVersionString()));
}

// The window needs a display server when Qt's platform is the default one (or names one); Qt
// would otherwise end the process with an abort and a text about reinstalling.
bool displayMissing(const QStringList& arguments) {
    if (arguments.contains(QLatin1String("-platform"))) {
        return false;
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland"))) {
        return false;
    }
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The console modes (and a command line the parser refuses) need no display: the mode is known
// from the arguments before any GUI object exists. Null when the window mode has no display.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    QCommandLineParser parser;
    addLaunchOptions(parser);
    if (!parser.parse(arguments) || consoleOptionGiven(parser)) {
        return std::make_unique<QCoreApplication>(argc, argv);
    }
    if (displayMissing(arguments)) {
        return nullptr;
    }
    auto gui = std::make_unique<QApplication>(argc, argv);
    // Themed before the first box, so that even an early "already running" looks like the rest.
    installFontSubstitutes();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    gui->setStyleSheet(styleSheet());
    QApplication::setWindowIcon(appIcon());
    return gui;
}

QString noDisplayText() {
    QStringList modes = consoleOptionNames();
    const QString last = modes.takeLast();
    return QStringLiteral("BRUXLauncher needs a display (DISPLAY or WAYLAND_DISPLAY is not set); "
                          "the console modes are %1 and %2.")
        .arg(modes.join(QStringLiteral(", ")), last);
}

} // namespace

int runLauncher(int argc, char** argv, const WindowFactory& makeWindow) {
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    if (!app) {
        QTextStream(stderr) << noDisplayText() << '\n';
        return 2;
    }
    QCoreApplication::setApplicationName(TITLE);
    QCoreApplication::setOrganizationName(QStringLiteral("BRUX"));
    QCoreApplication::setApplicationVersion(LAUNCHER_VERSION);

    QCommandLineParser parser;
    addLaunchOptions(parser);
    parser.process(*app);
    if (const QString problem = pageOptionProblem(parser); !problem.isEmpty()) {
        QTextStream(stderr) << problem << '\n';
        return 2;
    }
    for (const QString& option : unavailableOptions(parser)) {
        QTextStream(stderr) << QCoreApplication::translate(
                                   "main", "%1 is not available in this version yet.")
                                   .arg(option)
                            << '\n';
    }

    const QString config = configOption(parser);
    if (const QString problem = settings::configProblem(config); !problem.isEmpty()) {
        tellUser(QMessageBox::Critical, problem);
        return 2;
    }
    settings::open(config);
    if (const QString problem = settings::writeProblem(); !problem.isEmpty()) {
        tellUser(QMessageBox::Critical, problem);
        return 2;
    }
    setBackgroundMode(settings::devBackground());
    launcherLog(QStringLiteral("launcher %1 starting, settings %2")
                    .arg(LAUNCHER_VERSION, settings::iniPath()));

    // Taking the lock flushes the new lock file to disk, which a busy disk can make slow: it is
    // taken on a thread of its own while the catalogue and the TLS library load, and nothing
    // the user could see happens before it is held.
    QLockFile instanceLock(settings::iniPath() + QStringLiteral(".instance"));
    instanceLock.setStaleLockTime(0);
    const int lockWait = hasUpdatedOption(parser) ? LOCK_WAIT_AFTER_UPDATE_MS : LOCK_WAIT_MS;
    std::future<bool> locked = std::async(
        std::launch::async, [&instanceLock, lockWait] { return instanceLock.tryLock(lockWait); });
    QString catalogError;
    const bool catalogLoaded = GameCatalog::instance().load(&catalogError);
    if (catalogLoaded && !consoleOptionGiven(parser)) {
        QSslSocket::availableBackends();
    }
    if (!locked.get()) {
        if (instanceLock.error() != QLockFile::LockFailedError) {
            tellUser(QMessageBox::Critical,
                     QCoreApplication::translate("main", "Cannot write the settings file %1: %2.")
                         .arg(QDir::toNativeSeparators(settings::iniPath()),
                              lockErrorText(instanceLock.error())));
            return 2;
        }
        tellUser(QMessageBox::Information,
                 QStringLiteral("BRUX Rodado is already running with these settings."));
        return 0;
    }

    if (!catalogLoaded) {
        tellUser(QMessageBox::Critical, catalogError);
        return 1;
    }

    if (const std::optional<int> code = runConsoleMode(parser)) {
        return *code;
    }

    chooseTlsBackend();

    // Installs the jukebox's hook that every game start calls.
    jukebox::Service::instance();

    const LaunchOptions options = readLaunchOptions(parser);
    int exitCode = 0;
    {
        const std::unique_ptr<QWidget> window = makeWindow(options);
        window->show();
        exitCode = QApplication::exec();
        launcherLog(QStringLiteral("launcher exiting (%1)").arg(exitCode));
    }
    return exitCode;
}
