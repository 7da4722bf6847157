/*
 * Reads a session's game.log to explain how a game ended or went out of step, and passes the
 * findings on. watchProcess ties the exit of a process to a scan of its log; a desync arrives
 * separately through onDesync and is reported after a short delay, from values copied beforehand.
 * The player is told of a crash in any case, while reports to the server go out only when logged
 * in.
 */
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/game_files_hash.h"
#include "launcher/rodado/game_log.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"

namespace {

constexpr qint64 EXIT_SCAN_BYTES = 65536;
constexpr qint64 TAIL_BYTES = 16384;
constexpr qint64 MATCH_LINE_BYTES = 262144;
constexpr int DESYNC_REPORT_DELAY_MS = 1500;

QString gameLogPath(const QString& sessionDir) {
    return QDir(sessionDir).filePath(QStringLiteral("game.log"));
}

} // namespace

void MatchController::log(const QString& text) {
    launcherLog(QStringLiteral("match: ") + text);
    emit logLine(text);
}

void MatchController::watchProcess(GameProcess* runtime, const QString& kind) {
    // Both handlers share this cell. A status line ending in "exited" stores the phase of that
    // moment, so the crash report can still say Playing after reportResult has moved the phase on
    // to Reporting.
    auto cell = std::make_shared<Phase>(m_phase);
    connect(runtime, &GameProcess::statusChanged, this, [this, cell](const QString& line) {
        if (line.endsWith(QLatin1String("exited"))) {
            *cell = m_phase;
        }
    });
    connect(runtime, &GameProcess::exited, this,
            [this, watch = CrashWatch{runtime, kind, cell}](int exitCode, bool crashed) {
                // A runtime the launcher itself ended ("exited", not "error exited") did not crash.
                scanGameLogForCrash(watch, exitCode,
                                    crashed && watch.runtime->status() != QLatin1String("exited"));
            });
}

QString MatchController::describeExit(const QString& sessionDir) {
    return exitReasonFromLog(readLogTail(gameLogPath(sessionDir), EXIT_SCAN_BYTES));
}

QStringList MatchController::gameLogTail(const QString& sessionDir, int count) {
    return tailLines(readLogTail(gameLogPath(sessionDir), TAIL_BYTES), count);
}

QStringList MatchController::desyncLines(const QString& sessionDir) {
    const QString path = gameLogPath(sessionDir);
    if (!QFileInfo::exists(path)) {
        return {};
    }
    // In a log shorter than both limits the two reads overlap, and the same lines are in each.
    return desyncLinesFrom(readLogHead(path, TAIL_BYTES), readLogTail(path, MATCH_LINE_BYTES));
}

void MatchController::scanGameLogForCrash(const CrashWatch& watch, int exitCode, bool crashed) {
    // The log is read only for an exit code other than 0 and -1; for those two findCrash has just
    // the code and the crashed flag to go by.
    const QByteArray tail =
        exitCode != 0 && exitCode != -1
            ? readLogTail(gameLogPath(watch.runtime->sessionDir()), EXIT_SCAN_BYTES)
            : QByteArray();
    const CrashFinding finding = findCrash(tail, exitCode, crashed);
    if (!finding.report) {
        return;
    }
    // An empty kind, as openGame passes it, falls back to the name of the phase kept in the cell.
    const QString during =
        !watch.kind.isEmpty()
            ? watch.kind
            : QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(*watch.phase));
    // The log's own words and code, and where the player finds the whole story.
    const QString logFile = QDir::toNativeSeparators(gameLogPath(watch.runtime->sessionDir()));
    // Prefers the line from the log, then "code at where", then the bare code.
    const QString what = !finding.line.isEmpty() ? finding.line
                         : finding.where.isEmpty()
                             ? finding.code
                             : finding.code + QStringLiteral(" at ") + finding.where;
    log(finding.crashReport.isEmpty()
            ? tr("The game crashed (%1). The log is %2.").arg(what, logFile)
            : tr("The game crashed (%1). The crash report is %2, the log is %3.")
                  .arg(what, QDir::toNativeSeparators(finding.crashReport), logFile));
    if (m_server && m_server->state() == ServerClient::LoggedIn) {
        m_server->send(protocol::toJson(protocol::CrashReport{
            watch.runtime->gameId(), finding.code, finding.where.left(150), during.left(40)}));
    }
}

void MatchController::onDesync(int frame) {
    GameProcess* runtime = matchRuntime();
    if (!runtime) {
        return;
    }
    const QString matchId = goRecord().match;
    // Everything the report needs is copied now: within the delay onMatchOver may clear m_go and
    // the runtime may be replaced.
    QTimer::singleShot(DESYNC_REPORT_DELAY_MS, this,
                       [this, matchId, gameId = runtime->gameId(),
                        sessionDir = runtime->sessionDir(),
                        frame] { sendDesyncReport(matchId, gameId, sessionDir, frame); });
}

void MatchController::sendDesyncReport(const QString& matchId, const QString& gameId,
                                       const QString& sessionDir, int frame) {
    if (!m_server || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    // The summary of the game files follows as the last line, even when the log yields no desync
    // lines.
    QStringList lines = desyncLines(sessionDir);
    lines.append(gameFilesSummary(gameId));
    m_server->send(
        protocol::toJson(protocol::DesyncReport{gameId, matchId.left(16), frame, lines}));
    log(tr("The match went out of step at frame %1: what the game logged of it went to the server")
            .arg(frame));
}

QString MatchController::gameFilesSummary(const QString& gameId) {
    const QString digest = gameFilesDigest(gameId);
    const QString contents = digest.isEmpty() ? QStringLiteral("contents not hashed yet")
                                              : QStringLiteral("contents %1").arg(digest);
    // Names and sizes are gathered on first use per game and kept, so later changes in the assets
    // folder do not show here. The digest is asked for on each call, as it may still be empty at
    // first.
    auto known = m_namesAndSizes.constFind(gameId);
    if (known == m_namesAndSizes.constEnd()) {
        known = m_namesAndSizes.insert(
            gameId, gameFilesNamesAndSizes(
                        QDir(settings::gameFolder(gameId)).filePath(QStringLiteral("assets"))));
    }
    return *known + QStringLiteral(", ") + contents;
}
