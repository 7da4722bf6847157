#include "tests/journey/journey.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSettings>
#include <QUdpSocket>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/programs/install.h"

namespace {

QString bin(const QString& name) {
    return qEnvironmentVariable("BRUX_TEST_BIN") + QLatin1Char('/') + name;
}

// Game ports come from below the kernel's ephemeral range, so that no socket another test binds to
// port 0 can take one between this pick and the launcher's own bind. Each process starts at its own
// place and never hands out the same port twice.
int freeUdpPort() {
    // The range is 20000 to 31999, which ends below 32768, where Linux's ephemeral ports start by
    // default.
    constexpr int FIRST = 20000;
    constexpr int COUNT = 12000;
    // Multiplying by 97 spreads neighbouring process ids apart. Process 1000 gives 97000 % 12000 =
    // 1000 and starts at port 21000, while process 1001 starts at 21097.
    static int next = static_cast<int>(QCoreApplication::applicationPid() * 97 % COUNT);
    for (int tries = 0; tries < COUNT; ++tries) {
        const int port = FIRST + next;
        next = (next + 1) % COUNT;
        // The socket is only a probe: it closes when it leaves scope, which frees the port for the
        // launcher to bind.
        QUdpSocket socket;
        if (socket.bind(QHostAddress::Any, static_cast<quint16>(port)))
            return port;
    }
    return 0;
}

// Asks politely first and allows 15 seconds, so that a launcher can close its own games. Only then
// does it kill, and it waits again so that the process is gone on return. A process that never
// started is left alone.
void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

// A file that does not exist yet reads as empty, so callers can poll for a log before its program
// has created it.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // Folders are listed along with files because QFile::copy creates no parent folders, and an
    // empty folder is carried over too.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(path, target)) {
            // QFile::copy also fails when the target exists, so the destination has to be fresh.
            return false;
        }
    }
    return true;
}

// An install as the launcher's tqb game: the program, the fake toolchain with the game's
// game-code library as what it "builds", and the game's files.
bool installGame(const JourneyGame& game, const QString& folder) {
    const QString compiler = folder + QStringLiteral("/compiler");
    // This also creates the install folder above it, which the program is copied into below.
    QDir().mkpath(compiler);
    const QString tools = QStringLiteral(FAKE_TOOLCHAIN_DIR);
    bool ok = QFile::copy(bin(game.program), folder + QLatin1Char('/') + game.program);
    for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
        const QString name = QString::fromLatin1(tool);
        ok = ok && QFile::copy(tools + QLatin1Char('/') + name, compiler + QLatin1Char('/') + name);
        // The fake tools are run as programs, so the copies take over the permission bits of their
        // sources.
        QFile::setPermissions(compiler + QLatin1Char('/') + name,
                              QFile::permissions(tools + QLatin1Char('/') + name));
    }
    ok = ok && QFile::copy(bin(game.library), compiler + QStringLiteral("/fake-library.so"));
    return ok && copyTree(bin(game.assets), folder + QStringLiteral("/assets"));
}

// The folder this test's pictures and logs are kept in.
QString artifactFolder(const QString& launcher) {
    const QString root = qEnvironmentVariable("BRUX_JOURNEY_ARTIFACTS");
    // An empty result tells the callers to keep nothing.
    if (root.isEmpty()) {
        return QString();
    }
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test has slashes in its suite and test names, so this path can be several
    // folders deep; the user of the path creates them.
    return QStringLiteral("%1/%2.%3/%4")
        .arg(root, QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()),
             launcher);
}

} // namespace

JourneyServer::~JourneyServer() {
    stop(process);
}

bool JourneyServer::start(const QStringList& options) {
    ensureQtApplication();
    QStringList arguments = options;
    for (const char* name : {"ann", "bo", "cy"}) {
        // The password is "pass-" and the name, and the launcher's start puts the same one in its
        // environment. A launcher under a name other than these three would have no account.
        arguments << QStringLiteral("--account")
                  << QStringLiteral("%1:pass-%1").arg(QString::fromLatin1(name));
    }
    process.start(bin(QStringLiteral("rodado_standin_server")), arguments);
    if (!process.waitForStarted()) {
        return false;
    }
    const QRegularExpression banner(QStringLiteral("address=(\\S+) fingerprint=(\\S+)"));
    // The outcome of the wait is not checked here, since a missing banner shows as a failed match
    // below. Each poll calls recorded(), which fills the output that is then matched.
    waitUntil([&] { return banner.match(recorded()).hasMatch(); }, 20000);
    const auto fields = banner.match(output);
    address = fields.captured(1);
    fingerprint = fields.captured(2);
    return fields.hasMatch();
}

QString JourneyServer::recorded() {
    // Reading empties the process's buffer, so the text is added to what came before and every
    // caller sees the whole output from the start.
    output += QString::fromUtf8(process.readAllStandardOutput());
    return output;
}

JourneyLauncher::~JourneyLauncher() {
    stop();
}

void JourneyLauncher::stop() {
    // Noted before the process is stopped, so that a second call, such as the destructor's after
    // an explicit stop, does not repeat the check for leftovers.
    const bool ran = process.state() != QProcess::NotRunning;
    ::stop(process);
    // Closing the launcher ends every runtime it started, and their dialogs.
    if (ran && dir.isValid()) {
        const std::vector<long> left =
            programs::processesLeftIn(dir.filePath(QStringLiteral("game")).toStdString());
        // An expectation rather than an assertion: the logs below are still saved when processes
        // are left, which is when they are needed.
        EXPECT_TRUE(left.empty()) << name.toStdString() << ": " << left.size()
                                  << " process(es) of its game left";
    }
    // A picture the launcher was writing when it was closed is no picture.
    if (!snapDir.isEmpty()) {
        for (const QString& file :
             QDir(snapDir).entryList({QStringLiteral("*.png")}, QDir::Files)) {
            if (QImageReader(QDir(snapDir).filePath(file)).read().isNull()) {
                QFile::remove(QDir(snapDir).filePath(file));
            }
        }
    }
    // What the run leaves: the pictures went there already; the logs follow.
    const QString kept = artifactFolder(name);
    if (kept.isEmpty() || !dir.isValid()) {
        return;
    }
    QDir().mkpath(kept);
    // QFile::copy does not overwrite, so the earlier copy has to go first. The net logs below are
    // handled the same way.
    QFile::remove(kept + QStringLiteral("/brux-launcher.log"));
    QFile::copy(dir.filePath(QStringLiteral("brux-launcher.log")),
                kept + QStringLiteral("/brux-launcher.log"));
    QFile(kept + QStringLiteral("/games.log")).remove();
    QFile games(kept + QStringLiteral("/games.log"));
    if (games.open(QIODevice::WriteOnly)) {
        games.write(gameLogs().toUtf8());
    }
    for (const QString& path : netLogs()) {
        const QString target = kept + QLatin1Char('/') + QFileInfo(path).fileName();
        QFile::remove(target);
        QFile::copy(path, target);
    }
}

void JourneyLauncher::start(const JourneyServer& server, const QStringList& more,
                            const QProcessEnvironment& extra, bool pictures) {
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("game"));
    ASSERT_TRUE(installGame(game, folder));
    const QString ini = dir.filePath(QStringLiteral("brux-launcher.ini"));
    {
        // The inner scope matters: QSettings writes the file at the latest when it is destroyed,
        // and that has to happen before the launcher reads it.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("games/") + game.id + QStringLiteral("/exe"),
                          folder + QLatin1Char('/') + game.program);
        // The game's own picture size: a frame does not cost what the desktop's would.
        settings.setValue(QStringLiteral("display/resolution"), QStringLiteral("640x480"));
        // Each call moves on to another port, so the three ports of this launcher differ.
        settings.setValue(QStringLiteral("rodado/game_port"), freeUdpPort());
        settings.setValue(QStringLiteral("rodado/search_again"), false);
        settings.setValue(QStringLiteral("rodado/practice_while_waiting"), false);
        settings.setValue(QStringLiteral("rodado/pick_in_game"), false);
        settings.setValue(QStringLiteral("dev/udp_loopback"), true);
        settings.setValue(QStringLiteral("dev/local_port1"), freeUdpPort());
        settings.setValue(QStringLiteral("dev/local_port2"), freeUdpPort());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XBE_HEADLESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    // The launcher is given only the variable's name on its command line. For "ann" that is
    // PW_ANN, holding pass-ann.
    env.insert(QStringLiteral("PW_") + name.toUpper(), QStringLiteral("pass-") + name);
    // The game fills in the braces, giving names such as net-0-m1.log, which netLog() builds again
    // to read them.
    env.insert(game.program + QStringLiteral("_NET_LOG"),
               dir.filePath(QStringLiteral("net-{side}-{match}.log")));
    // Inserted last, so a test's own variables win over the ones set above.
    env.insert(extra);
    QStringList arguments{QStringLiteral("--config"),       ini,
                          QStringLiteral("--server"),       server.address,
                          QStringLiteral("--fingerprint"),  server.fingerprint,
                          QStringLiteral("--user"),         name,
                          QStringLiteral("--password-env"), QStringLiteral("PW_") + name.toUpper(),
                          QStringLiteral("--game"),         game.id};
    snapDir = artifactFolder(name);
    if (!snapDir.isEmpty()) {
        // Clears what an earlier run of the same test left, even when this launcher takes no
        // pictures.
        QDir(snapDir).removeRecursively();
        if (pictures) {
            arguments << QStringLiteral("--snap-dir") << snapDir;
        }
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Nobody reads the launcher's standard output, since the tests follow its log file. Errors go
    // through to the test's own error stream.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(bin(QStringLiteral("BRUXLauncher")), arguments + more);
    ASSERT_TRUE(process.waitForStarted());
}

QString JourneyLauncher::log() const {
    return readText(dir.filePath(QStringLiteral("brux-launcher.log")));
}

QString JourneyLauncher::gameLogs() const {
    QStringList logs;
    QDirIterator it(dir.path(), {QStringLiteral("game*.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        logs << it.next();
    }
    // The iterator promises no order, so sorting by path keeps the joined text the same from call
    // to call.
    logs.sort();
    QString text;
    for (const QString& path : logs) {
        // Both values go in through one arg() call, so a percent sign and digit inside a log are
        // not taken for a placeholder.
        text += QStringLiteral("==== %1\n%2")
                    .arg(QDir(dir.path()).relativeFilePath(path), readText(path));
    }
    return text;
}

QString JourneyLauncher::netLog(const QString& side, const QString& match) const {
    return readText(dir.filePath(QStringLiteral("net-%1-%2.log").arg(side, match)));
}

// Which side a launcher plays is not known to the caller, so side 0 is tried first and then side
// 1. A watcher's log is under side "w" and is not found here.
QString JourneyLauncher::netLogOf(const QString& match) const {
    const QString first = netLog(QStringLiteral("0"), match);
    return first.isEmpty() ? netLog(QStringLiteral("1"), match) : first;
}

QStringList JourneyLauncher::netLogs() const {
    QStringList paths;
    for (const QString& file :
         QDir(dir.path()).entryList({QStringLiteral("net-*.log")}, QDir::Files, QDir::Name)) {
        paths << dir.filePath(file);
    }
    return paths;
}

void JourneyTest::TearDown() {
    // Closes the launchers while the server is still running, so they do not lose their connection
    // first.
    launchers.clear();
}

bool JourneyTest::startServer(const QStringList& options) {
    return server.start(options);
}

JourneyLauncher& JourneyTest::start(const char* name, const QStringList& more,
                                    const QProcessEnvironment& env, bool pictures,
                                    const JourneyGame& game) {
    // Tests keep this reference while they start further launchers, so the container must not move
    // its elements as it grows.
    JourneyLauncher& launcher = launchers.emplace_back();
    // The name and game have to be set before start(), which derives the account, password
    // variable, artifact folder and install from them.
    launcher.name = QString::fromLatin1(name);
    launcher.game = game;
    launcher.start(server, more, env, pictures);
    return launcher;
}

bool JourneyTest::waitFor(const JourneyLauncher& launcher, const QString& text, int seconds) {
    return waitUntil([&] { return launcher.logShows(text); }, seconds * 1000);
}

bool JourneyTest::waitForAll(const QString& text, int seconds) {
    return waitUntil(
        [&] {
            // All launchers started so far must show the text; with none started this is true at
            // once.
            for (const JourneyLauncher& launcher : launchers) {
                if (!launcher.logShows(text)) {
                    return false;
                }
            }
            return true;
        },
        seconds * 1000);
}

std::string JourneyTest::everything() {
    QString text = QStringLiteral("==== server\n") + server.recorded();
    for (const JourneyLauncher& launcher : launchers) {
        text += QStringLiteral("==== launcher %1\n%2%3")
                    .arg(launcher.name, launcher.log(), launcher.gameLogs());
    }
    return text.toStdString();
}

QStringList queueOptions(const char* kind, const JourneyGame& game) {
    // The seventh fighter of the game's roster.
    const QString fighter =
        game.id == QStringLiteral("tqko") ? QStringLiteral("ko07") : QStringLiteral("b07");
    return {QStringLiteral("--queue"),       QString::fromLatin1(kind),
            QStringLiteral("--mode"),        QStringLiteral("quorl"),
            QStringLiteral("--character"),   fighter,
            QStringLiteral("--auto-accept"), QStringLiteral("0")};
}

// Searches from the end, so a status repeated during a match yields its latest line. With no such
// line the result is empty, and a caller's check for words in it then fails.
QString lastLineWith(const QString& log, const QString& text) {
    const QStringList lines = log.split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->contains(text)) {
            return *line;
        }
    }
    return QString();
}

// Maps a frame number to the line's text from the marker on. With the marker " health ", the line
// "12 x health 90" gives 12 and " health 90", so what stands between number and marker is not
// compared.
QMap<int, QString> frameStates(const QString& netLog, QLatin1String marker) {
    QMap<int, QString> states;
    for (const QString& line : netLog.split(QLatin1Char('\n'))) {
        const qsizetype state = line.indexOf(marker);
        bool number = false;
        const int frame = line.section(QLatin1Char(' '), 0, 0).toInt(&number);
        if (line.startsWith(QLatin1Char('#')) || state < 0 || !number) {
            continue;
        }
        // A frame logged again replaces its earlier text, so the map holds the last state written
        // for it.
        states.insert(frame, line.mid(state));
    }
    return states;
}

QStringList decidedMatches(const QString& recorded) {
    QStringList matches;
    // The multiline option lets ^ match at each line's start. The space after the name keeps out a
    // name whose line has only partly arrived. "recorded: match m1 agreed" gives m1, and any other
    // word after the name counts as well.
    static const QRegularExpression decided(QStringLiteral("^recorded: match (\\S+) "),
                                            QRegularExpression::MultilineOption);
    for (auto it = decided.globalMatch(recorded); it.hasNext();) {
        // Names stay in the order the server printed them, and the ranked test compares the first
        // two.
        matches << it.next().captured(1);
    }
    return matches;
}
