/*
 * Runs one game runtime as a child process and reports its life through signals. start() checks
 * the game's files, makes a session folder, builds the environment and launches; a linked runtime
 * then talks through two files in that folder, one for commands to it and one for its status. A
 * timer reads the status file and delivers a command that had to wait. Output is split into lines
 * and watched for questions. Every end of a started process, asked for or not, goes through
 * onFinished, except when the object itself is destroyed.
 */
#include "launcher/games/game_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "host/jobs/jobs.h"
#include "launcher/core/atomic_file.h"
#include "launcher/core/launcher_job.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/core/window_helpers.h"
#include "launcher/core/writable_folder.h"
#include "launcher/games/command_file.h"
#include "launcher/games/controls_file.h"
#include "launcher/games/feed_token.h"
#include "launcher/games/game_files.h"
#include "launcher/games/game_texts.h"
#include "launcher/games/jukebox_map.h"
#include "launcher/games/session_folders.h"
#include "launcher/games/status_fields.h"

namespace {

constexpr int COMMAND_WRITE_TIMEOUT_MS = 1000;
constexpr int DESTROY_WAIT_MS = 2000;
constexpr int FIRST_WINDOW_POLL_MS = 50;

// Returned by reference so that setPasswordVariable changes the name for every GameProcess, not
// for one instance; it affects the runtimes started afterwards.
QString& passwordVariable() {
    static QString name = QStringLiteral("BRUX_DEV_PASSWORD");
    return name;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

GameProcess::GameProcess(const QString& gameId, int instance, QObject* parent)
    : QObject(parent), m_gameId(gameId), m_instance(instance) {
    // Both timers are only configured here. start() sets them going: the poll timer for a linked
    // runtime, the window timer in background mode.
    m_pollTimer.setInterval(m_timing.pollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &GameProcess::pollStatus);
    m_firstWindowTimer.setInterval(FIRST_WINDOW_POLL_MS);
    connect(&m_firstWindowTimer, &QTimer::timeout, this, &GameProcess::minimizeFirstWindow);
}

GameProcess::~GameProcess() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Disconnected first, so that the end of the process does not call onFinished on an object
        // that is being destroyed.
        m_process->disconnect(this);
        // The group is ended while the process still runs, because QProcess reports a process id
        // of 0 afterwards. kill(), stop() and this destructor all keep that order.
        host::jobs::EndGroup(m_process->processId());
        m_process->kill();
        m_process->waitForFinished(DESTROY_WAIT_MS);
    }
}

// Only the poll interval has to be copied into a timer; the other values are read from m_timing
// when they are needed, so a change reaches the next use.
void GameProcess::setTiming(const Timing& timing) {
    m_timing = timing;
    m_pollTimer.setInterval(timing.pollMs);
}

void GameProcess::setPasswordVariable(const QString& name) {
    passwordVariable() = name;
}

QString GameProcess::logPrefix() const {
    return QStringLiteral("game %1/%2: ").arg(m_gameId).arg(m_instance);
}

QString GameProcess::statusWord() const {
    return statusWordOf(m_status);
}

void GameProcess::setStatus(const QString& line) {
    m_status = line;
    emit statusChanged(line);
}

// Starts from the launcher's own environment and replaces single entries. m_sessionDir, and for a
// linked runtime the command and status paths, must be set before the call. It also has effects
// outside the returned value: it writes the display file and requests a jukebox shuffle.
QProcessEnvironment GameProcess::runtimeEnvironment(bool linked) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The automation password is for this launcher only.
    env.remove(passwordVariable());
    // passwordVariable() may have been given another name, so the default name is removed
    // separately.
    env.remove(QStringLiteral("BRUX_DEV_PASSWORD"));
    if (linked) {
        env.insert(QStringLiteral("BRUX_NET"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRUX_CMD"), native(m_commandFile));
        env.insert(QStringLiteral("BRUX_STATUS"), native(m_statusFile));
        env.insert(feedTokenVariable(), QString::fromLatin1(feedToken()));
        const QString netLog = m_gameId.toUpper() + QStringLiteral("_NET_LOG");
        // A value already set in the launcher's environment wins. For a game id "abc" the variable
        // is ABC_NET_LOG; "{match}" is passed on literally.
        if (!env.contains(netLog)) {
            env.insert(netLog,
                       native(QDir(m_sessionDir).filePath(QStringLiteral("net-{match}.log"))));
        }
    }
    env.insert(QStringLiteral("BRUX_GAME"), m_gameId);
    env.insert(QStringLiteral("BRUX_SESSION_DIR"), native(m_sessionDir));
    env.insert(QStringLiteral("BRUX_INSTANCE"), QString::number(m_instance));
    env.insert(QStringLiteral("BRUX_LOG"),
               native(QDir(m_sessionDir).filePath(QStringLiteral("game.log"))));
    env.insert(QStringLiteral("XBE_CAPTURE_DIR"),
               native(QDir(m_sessionDir).filePath(QStringLiteral("captures"))));
    env.insert(QStringLiteral("BRUX_DISPLAY"), settings::displayMode());
    env.insert(QStringLiteral("BRUX_RESOLUTION"), settings::resolution());
    env.insert(QStringLiteral("BRUX_VSYNC"), flag(settings::vsync()));
    env.insert(QStringLiteral("BRUX_ADAPTIVE_SYNC"), flag(settings::adaptiveSync()));
    env.insert(QStringLiteral("BRUX_STRETCH_4X3"), flag(settings::stretch4x3()));
    env.insert(QStringLiteral("BRUX_BRIGHTNESS"), QString::number(settings::brightness()));
    env.insert(QStringLiteral("BRUX_FRAMEDATA"), flag(settings::frameData()));
    for (const QString& channel : settings::volumeNames()) {
        env.insert(QStringLiteral("BRUX_VOLUME_") + channel.toUpper(),
                   QString::number(settings::volume(channel)));
    }
    // Written before its path is handed over, so that the file reflects the current settings when
    // the runtime starts.
    settings::writeDisplayFile();
    env.insert(QStringLiteral("BRUX_DISPLAY_FILE"), native(settings::displayFilePath()));
    env.insert(QStringLiteral("XBE_CONTROLS"), native(controlsFilePath()));
    env.insert(QStringLiteral("BRUX_JUKEBOX"), native(jukebox::mapFilePath(m_gameId)));
    jukebox::requestDrawShuffle(m_gameId);
    // Inserted last, so an extra variable overrides any setting above that has the same name.
    for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    return env;
}

// Returns true at once when a process is already running, leaving that process and its session
// untouched. The checks come before the session folder is made, so a game that fails them leaves
// no empty folder behind. `error` may be null; a failure is then told only by the return value.
bool GameProcess::start(const QString& exe, QString* error, bool linked) {
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (m_process && m_process->state() != QProcess::NotRunning) {
        return true;
    }
    const QFileInfo program(exe);
    if (exe.isEmpty() || !program.isFile()) {
        // A program missing although the game has a default folder gets the antivirus explanation;
        // an empty path or a game without such a folder gets the advice to build it or set its
        // path.
        if (!exe.isEmpty() && !settings::defaultGameFolder(m_gameId).isEmpty()) {
            return fail(tr("%1 is missing.").arg(program.fileName()) + QLatin1Char(' ') +
                        antivirusBlockedText(program.fileName()));
        }
        return fail(tr("Game executable not found: %1. Build the game first or set its path in "
                       "Settings.")
                        .arg(native(exe)));
    }
    const QString folder = program.absolutePath();
    // Scripts skip this block, so they can start without any assets.
    if (isRuntimeProgram(exe)) {
        if (!findDiscImage(folder)) {
            return fail(tr("The game's files are not there yet: open Build game and extract your "
                           "disc first."));
        }
        const QString release = checkAssetsRelease(m_gameId, folder);
        if (!release.isEmpty()) {
            launcherLog(logPrefix() + QStringLiteral("not started, another release in assets"));
            return fail(release);
        }
        // Comes after the release check, so a refused game does not get its compiler folder
        // filled.
        installToolchain(folder);
    }
    if (const QString problem = folderWriteProblem(folder); !problem.isEmpty()) {
        return fail(problem + QLatin1Char(' ') +
                    tr("The game keeps its code, saves, logs and crash reports beside its "
                       "program.") +
                    QLatin1Char(' ') + notWritableAdvice());
    }

    const QString sessions = settings::sessionsDir();
    // Old folders are pruned before the new one is made, so this session's folder cannot be among
    // those considered.
    pruneSessionFolders(sessions);
    m_sessionDir = makeSessionFolder(sessions, m_gameId, m_instance);
    if (m_sessionDir.isEmpty()) {
        const QString problem = folderWriteProblem(sessions);
        return fail(problem.isEmpty()
                        ? tr("Cannot make a session folder in %1.").arg(native(sessions))
                        : problem + QLatin1Char(' ') +
                              tr("Each game's log and captures go there: give yourself the "
                                 "right to write it, or start BRUX Rodado with --config naming "
                                 "a settings file in a folder you own."));
    }
    m_commandFile = QDir(m_sessionDir).filePath(QStringLiteral("cmd.txt"));
    m_statusFile = QDir(m_sessionDir).filePath(QStringLiteral("status.txt"));
    // sendCommand takes an existing command file as one not yet picked up, and pollStatus would
    // report an old status as new, so both must be absent at the start.
    QFile::remove(m_commandFile);
    QFile::remove(m_statusFile);
    m_linked = linked;

    // Must follow the assignments above, because the environment carries the session, command and
    // status paths.
    QProcessEnvironment env = runtimeEnvironment(linked);
    QStringList arguments = m_extraArguments;
    if (linked) {
        arguments.append(QStringLiteral("--autostart"));
    }
    QString programPath = program.absoluteFilePath();
    const bool script = program.suffix().compare(QLatin1String("py"), Qt::CaseInsensitive) == 0;
    if (script) {
        // The list is replaced, not extended: the interpreter gets "-u" and the script's path.
        // "-u" turns off Python's output buffering, so lines reach readOutput as they are printed.
        arguments = {QStringLiteral("-u"), program.absoluteFilePath()};
        programPath = settings::pythonPath();
    }
    // Background mode: the first window is shown minimised and takes no focus.
    const bool background = !script && settings::devBackground();
    if (background) {
        env.insert(QStringLiteral("SDL_WINDOW_NO_ACTIVATION_WHEN_SHOWN"), QStringLiteral("1"));
    }

    // The QProcess of an earlier run is disconnected so that it cannot report into the new run.
    // deleteLater is used because start() may be called from a handler of that object's own
    // finished signal.
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = new QProcess(this);
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(folder);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Done before start(), while the child's settings can still be changed; assignToJob is its
    // counterpart once there is a process id.
    prepareJobChild(*m_process);
    connect(m_process, &QProcess::readyRead, this, &GameProcess::readOutput);
    connect(m_process, &QProcess::finished, this, &GameProcess::onFinished);
    m_process->start(programPath, arguments, QIODevice::ReadWrite);

    // Blocks the caller for up to startWaitMs. The steps inside need a process id, which exists
    // only after the start has succeeded.
    if (m_process->waitForStarted(m_timing.startWaitMs)) {
        assignToJob(launcherJob(), m_process->processId());
        launcherLog(logPrefix() +
                    QStringLiteral("started %1 (pid %2), session %3")
                        .arg((QStringList{native(programPath)} + arguments).join(QLatin1Char(' ')))
                        .arg(m_process->processId())
                        .arg(native(m_sessionDir)));
        // Set before polling begins, so that listeners see "starting" before anything the runtime
        // writes itself.
        setStatus(QStringLiteral("starting"));
        // An unlinked runtime is not told where the status file is, so there is nothing to poll.
        if (linked) {
            m_pollTimer.start();
        }
        if (background) {
            m_firstWindowClock.start();
            m_firstWindowTimer.start();
        }
        return true;
    }

    // Read before m_process is deleted below. The text also selects the extra explanation: an
    // application control block is tested first, then a mention of a virus.
    const QString reason = m_process->errorString();
    if (error) {
        *error = tr("Could not start %1: %2").arg(native(programPath), reason);
        if (smartAppControlState() == 1 || reason.contains(QLatin1String("Application Control"))) {
            *error += QLatin1Char('\n') + smartAppControlMessage(true);
        } else if (reason.contains(QLatin1String("virus"), Qt::CaseInsensitive)) {
            *error += QLatin1Char('\n') + antivirusBlockedText(program.fileName());
        }
    }
    launcherLog(logPrefix() + QStringLiteral("could not start %1: %2 (Smart App Control %3)")
                                  .arg(native(programPath), reason)
                                  .arg(smartAppControlState()));
    // Disconnected before deletion so that no finished signal arrives for a start that is reported
    // as failed. The null pointer makes isRunning() false and lets a later start() begin afresh.
    m_process->disconnect(this);
    delete m_process;
    m_process = nullptr;
    return false;
}

// Runs every 50 ms until the process tree shows a window, the process ends or startWaitMs has
// passed since the start. Only one attempt is made: the timer stops before minimizing, whether or
// not that works.
void GameProcess::minimizeFirstWindow() {
    if (!isRunning() || m_firstWindowClock.elapsed() > m_timing.startWaitMs) {
        m_firstWindowTimer.stop();
        return;
    }
    const QList<WindowHandle> windows = processWindows(processTree(m_process->processId()));
    if (windows.isEmpty()) {
        return;
    }
    m_firstWindowTimer.stop();
    const bool done = minimizeWindow(windows.first());
    launcherLog(logPrefix() + (done ? QStringLiteral("first window minimised (background mode)")
                                    : QStringLiteral("could not minimise the first window")));
}

// Output arrives in arbitrary pieces, so an unfinished line stays in the buffer. After "abc\nde"
// the line "abc" is emitted and "de" waits for the rest. Decoding whole lines also keeps a
// multi-byte character from being split between two reads.
void GameProcess::readOutput() {
    m_outputBuffer += m_process->readAll();
    qsizetype newline;
    while ((newline = m_outputBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_outputBuffer.left(newline)).trimmed();
        m_outputBuffer.remove(0, newline + 1);
        if (!line.isEmpty()) {
            // Called before the signal, so a listener of outputLine already finds the asking state
            // that this line caused.
            noteQuestion(line);
            emit outputLine(line);
        }
    }
}

// The marker "] question: " is 12 characters long, hence at + 12. "[x] question: Continue?" turns
// asking on, "[x] question: answered yes" turns it off, and a line without the marker changes
// nothing.
void GameProcess::noteQuestion(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String("] question: "));
    if (at < 0) {
        return;
    }
    setAsking(!QStringView(line).mid(at + 12).startsWith(QLatin1String("answered ")));
}

// Emits only on a real change, so repeated questions and the reset in onFinished do not produce
// duplicate signals.
void GameProcess::setAsking(bool asking) {
    if (asking != m_asking) {
        m_asking = asking;
        emit askingChanged(asking);
    }
}

// Before the first start() there is no command file path and the command is dropped. A command
// file that still exists has not been picked up, so within holdMs of its writing the new command
// waits instead of overwriting it. There is one waiting place: of two commands sent during the
// hold, the later one replaces the earlier.
void GameProcess::sendCommand(const QString& command) {
    if (m_commandFile.isEmpty()) {
        return;
    }
    if (QFileInfo::exists(m_commandFile) && m_lastWrite.isValid() &&
        m_lastWrite.elapsed() < m_timing.holdMs) {
        m_pendingCommand = command;
        return;
    }
    writeCommand(command);
}

void GameProcess::writeCommand(const QString& command) {
    QString error;
    if (writeFileAtomic(m_commandFile, commandFileBytes(command), &error,
                        COMMAND_WRITE_TIMEOUT_MS)) {
        // The hold is counted from a successful write only. A failed write is logged and the
        // command is not tried again.
        m_lastWrite.start();
        launcherLog(logPrefix() + QStringLiteral("cmd ") + commandForLog(command));
    } else {
        launcherLog(logPrefix() + error);
    }
}

// Reads the first line of the status file and reports it only when it differs from the last
// status. A file that is missing, empty or blank keeps the previous status.
void GameProcess::pollStatus() {
    bool opened = false;
    const QByteArray bytes = readFileShared(m_statusFile, &opened);
    if (opened && !bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QString line =
            QString::fromLatin1(newline < 0 ? bytes : bytes.left(newline)).trimmed();
        if (!line.isEmpty() && line != m_status) {
            m_status = line;
            launcherLog(logPrefix() + QStringLiteral("status ") + line);
            emit statusChanged(line);
        }
    }
    // A waiting command goes out once the file has been taken or the hold has run out; after that
    // an unread command is overwritten.
    if (!m_pendingCommand.isEmpty() &&
        (!QFileInfo::exists(m_commandFile) ||
         (m_lastWrite.isValid() && m_lastWrite.elapsed() > m_timing.holdMs))) {
        const QString command = m_pendingCommand;
        // Cleared before writing, so the command is sent once.
        m_pendingCommand.clear();
        writeCommand(command);
    }
}

void GameProcess::stop() {
    if (!m_process || m_process->state() == QProcess::NotRunning || m_stopping) {
        return;
    }
    m_stopping = true;
    // A waiting command would otherwise be written by a later poll, over the quit command.
    m_pendingCommand.clear();
    // A linked runtime is asked through the command file, at once and without regard to the hold;
    // an unlinked one gets the ordinary terminate request.
    if (m_linked) {
        writeCommand(quitCommand());
    } else {
        m_process->terminate();
    }
    // The grace period: a process still running after stopKillMs is ended by force. With `this` as
    // the context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(m_timing.stopKillMs, this, [this] {
        if (isRunning()) {
            m_stopping = true;
            host::jobs::EndGroup(m_process->processId());
            m_process->kill();
        }
    });
}

// Ends the process without a grace period and does not wait for it; the exit is reported later
// through onFinished. m_stopping is set first so that it counts as requested.
void GameProcess::kill() {
    if (!isRunning()) {
        return;
    }
    m_stopping = true;
    host::jobs::EndGroup(m_process->processId());
    m_process->kill();
}

bool GameProcess::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Gives 0 when nothing runs, so a caller does not get the id of an ended process.
qint64 GameProcess::processId() const {
    return isRunning() ? m_process->processId() : 0;
}

// Polls once more before the timer stops, so a last status line written just before the exit is
// still reported ahead of the final one.
void GameProcess::onFinished(int exitCode, QProcess::ExitStatus status) {
    pollStatus();
    m_pollTimer.stop();
    m_firstWindowTimer.stop();
    const bool crashed = status == QProcess::CrashExit;
    launcherLog(logPrefix() + QStringLiteral("exited with code %1%2")
                                  .arg(exitCode)
                                  .arg(crashed ? QStringLiteral(" (crash)") : QString()));
    m_exitCode = exitCode;
    setAsking(false);
    // What matters is whether the end was asked for, not the exit code: a runtime that quits by
    // itself with code 0 still gives "error exited".
    setStatus(m_stopping ? QStringLiteral("exited") : QStringLiteral("error exited"));
    // Emitted last, so that its handlers find the exit code, the asking state and the final status
    // already in place.
    emit exited(exitCode, crashed);
}
