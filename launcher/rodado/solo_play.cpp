/*
 * Runs games as runtimes in two separate sets of state. The solo runtime goes from start() to
 * onClosed() or take(), with setStandby() and thaw() in between. The local test goes through
 * startLocalTest(), which prepares one start line per instance, then onLocalStatus(), which runs
 * on their status changes and exits, sends the lines, compares the results and clears up. take()
 * and takeLocalTest() cut the signal connections, so neither handler hears from a runtime that was
 * handed over.
 */
#include "launcher/rodado/solo_play.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator64>
#include <QTime>

#include "launcher/core/game_catalog.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/command_file.h"
#include "launcher/games/game_process.h"
#include "launcher/games/status_fields.h"

namespace {

const char* kindWord(bool practice, bool versus) {
    return practice ? "practice" : versus ? "versus" : "single player";
}

} // namespace

// Indexes both arrays by player minus one: winner=2 with p1_rounds=1 and p2_rounds=2 gives won =
// 1, so the text reads "Player 2 won 2–1", the winner's rounds first. A missing or other winner
// leaves the raw line as the answer.
QString localResultWords(const QString& result, const QString& fighter1, const QString& fighter2) {
    const QMap<QString, QString> fields = parseStatusFields(result);
    const int winner = fields.value(QStringLiteral("winner")).toInt();
    if (winner != 1 && winner != 2) {
        return result;
    }
    const QString rounds[2] = {fields.value(QStringLiteral("p1_rounds"), QStringLiteral("0")),
                               fields.value(QStringLiteral("p2_rounds"), QStringLiteral("0"))};
    const QString fighters[2] = {fighter1, fighter2};
    const int won = winner - 1;
    QString text = QCoreApplication::translate("SoloPlay", "Player %1 won %2\u2013%3")
                       .arg(winner)
                       .arg(rounds[won], rounds[1 - won]);
    if (!fighters[won].isEmpty()) {
        text += QCoreApplication::translate("SoloPlay", " with %1").arg(fighters[won]);
    }
    if (!fighters[1 - won].isEmpty()) {
        text += QCoreApplication::translate("SoloPlay", " against %1").arg(fighters[1 - won]);
    }
    return text;
}

SoloPlay::SoloPlay(QObject* parent) : QObject(parent) {
    m_localTestTimer.setSingleShot(true);
    connect(&m_localTestTimer, &QTimer::timeout, this, &SoloPlay::localTestTimedOut);
}

SoloPlay::~SoloPlay() = default;

QString SoloPlay::kindText() const {
    return m_practice ? tr("practice") : m_versus ? tr("versus") : tr("single player");
}

QString SoloPlay::phaseText() const {
    return m_practice ? tr("Practicing")
           : m_versus ? tr("Playing versus")
                      : tr("Playing single player");
}

// Sets the members only after the process has started, so a failed start leaves them as they were.
// Receivers of created get the runtime before that, in time to connect to it or add to its
// environment, and must not keep the pointer if the start fails, as the runtime is deleted.
bool SoloPlay::start(const QString& gameId, bool practice, bool versus, QString* error) {
    auto* runtime = new GameProcess(gameId, 1, this);
    if (practice) {
        runtime->extraEnvironment().insert(QStringLiteral("BRUX_TRAINING"), QStringLiteral("1"));
    }
    if (versus) {
        runtime->extraEnvironment().insert(QStringLiteral("BRUX_VERSUS"), QStringLiteral("1"));
    }
    emit created(runtime, QString::fromLatin1(kindWord(practice, versus)));
    if (!runtime->start(settings::gameExe(gameId), error, false)) {
        delete runtime;
        return false;
    }
    m_runtime = runtime;
    m_practice = practice;
    // Keeps the two flags exclusive, so at most one of isPractice() and isVersus() is true.
    m_versus = versus && !practice;
    m_standby = false;
    m_openedForWait = false;
    connect(runtime, &GameProcess::exited, this, [this, runtime] { onClosed(runtime); });
    return true;
}

// m_runtime stays set here; onClosed() clears it when the process reports its exit.
void SoloPlay::stop() {
    if (m_runtime) {
        m_runtime->stop();
    }
}

GameProcess* SoloPlay::take() {
    GameProcess* runtime = m_runtime;
    if (!runtime) {
        return nullptr;
    }
    // Thawing needs the window list, so it comes before the list is cleared.
    if (m_standby) {
        thawProcessTree(runtime->processId(), m_standbyWindows);
    }
    m_standbyWindows.clear();
    m_runtime = nullptr;
    m_practice = false;
    m_versus = false;
    m_standby = false;
    m_openedForWait = false;
    // Drops the exited connection, so the caller's closing of the runtime does not call
    // onClosed().
    runtime->disconnect(this);
    return runtime;
}

void SoloPlay::onClosed(GameProcess* runtime) {
    if (runtime != m_runtime) {
        return;
    }
    // Chosen before the flags are cleared; afterwards it would read as single player.
    const QString text = m_practice ? tr("Practice closed")
                         : m_versus ? tr("Versus closed")
                                    : tr("Single player closed");
    m_runtime = nullptr;
    m_practice = false;
    m_versus = false;
    m_standby = false;
    m_standbyWindows.clear();
    // Deferred, because this runs inside the runtime's own exited signal.
    runtime->deleteLater();
    emit closed(text);
}

void SoloPlay::setStandby() {
    if (!m_runtime || m_standby) {
        return;
    }
    m_standbyWindows.clear();
    // Stays set even when freezing fails, so the runtime still counts as set aside and thaw() will
    // still act on it.
    m_standby = true;
    if (!freezeProcessTree(m_runtime->processId(), &m_standbyWindows)) {
        emit logLine(tr("Standby: %1 could not be frozen").arg(kindText()));
    }
    emit logLine(tr("Standby: %1 set aside for the match").arg(kindText()));
}

void SoloPlay::thaw() {
    if (!m_runtime || !m_standby) {
        return;
    }
    m_standby = false;
    thawProcessTree(m_runtime->processId(), m_standbyWindows);
    m_standbyWindows.clear();
}

GameProcess* SoloPlay::localRuntime(int n) const {
    return n == 1 || n == 2 ? m_local[n - 1] : nullptr;
}

QString SoloPlay::localStatusText() const {
    const auto status = [](const GameProcess* runtime) {
        return runtime ? runtime->status() : QStringLiteral("-");
    };
    return tr("local test: 1 %1 / 2 %2").arg(status(m_local[0]), status(m_local[1]));
}

// Starts both processes before building their lines, so a refused line returns false with m_local
// still set, while a failed start deletes both runtimes and clears it. The lines are only stored
// here; onLocalStatus() sends them.
bool SoloPlay::startLocalTest(const QString& gameId, const QString& mode, const QString& fighter1,
                              const QString& fighter2, QString* error) {
    const QString exe = settings::gameExe(gameId);
    for (int n = 1; n <= 2; ++n) {
        auto* runtime = new GameProcess(gameId, n, this);
        // Each instance keeps its own hdd folder.
        if (n == 2) {
            runtime->extraArguments() = {QStringLiteral("--instance"), QStringLiteral("2")};
        }
        emit created(runtime, QStringLiteral("local test"));
        m_local[n - 1] = runtime;
    }
    if (!m_local[0]->start(exe, error, true) || !m_local[1]->start(exe, error, true)) {
        delete m_local[0];
        delete m_local[1];
        m_local[0] = m_local[1] = nullptr;
        return false;
    }
    for (GameProcess* runtime : m_local) {
        connect(runtime, &GameProcess::statusChanged, this, &SoloPlay::onLocalStatus);
        connect(runtime, &GameProcess::exited, this, &SoloPlay::onLocalStatus);
    }
    // One seed and one match id for both, so the two start lines differ only in what
    // localTestStartLine() derives from the instance.
    const auto seed = quint32(QRandomGenerator64::global()->generate());
    const QString matchId =
        QStringLiteral("local-") + QTime::currentTime().toString(QStringLiteral("hhmmss"));
    for (int n = 1; n <= 2; ++n) {
        QString line;
        QString refused;
        if (!localTestStartLine(n, gameId, mode, fighter1, fighter2, seed, matchId, &line,
                                &refused)) {
            if (error) {
                *error = refused;
            }
            return false;
        }
        m_localStartLines[n - 1] = line;
        m_localResults[n - 1].clear();
        const GameInfo* game = GameCatalog::instance().find(gameId);
        const QString& fighter = n == 1 ? fighter1 : fighter2;
        // An empty name makes localResultWords() leave that fighter out.
        m_localFighters[n - 1] = fighter.isEmpty() || fighter == QLatin1String("-") || !game
                                     ? QString()
                                     : game->fighterName(fighter);
    }
    return true;
}

// A second call restarts the countdown. The limit stays readable through localTestLimitSeconds()
// after the timer has stopped.
void SoloPlay::armLocalTest(int limitMs) {
    m_localTestTimer.start(limitMs);
}

QStringList SoloPlay::localTestLogs() const {
    QStringList logs;
    for (const GameProcess* runtime : m_local) {
        if (runtime) {
            logs << QDir::toNativeSeparators(
                QDir(runtime->sessionDir()).filePath(QStringLiteral("game.log")));
        }
    }
    return logs;
}

// Looks at both instances afresh on each signal, whichever sent it, so it does not matter which of
// them gets ready, finishes or exits first.
void SoloPlay::onLocalStatus() {
    GameProcess* first = m_local[0];
    GameProcess* second = m_local[1];
    if (!first || !second) {
        return;
    }
    emit localStatusChanged();
    // A non-empty first line means the pair was not sent yet; clearing both below keeps a later
    // "ready" from starting the match again.
    if (!m_localStartLines[0].isEmpty() && first->statusWord() == QLatin1String("ready") &&
        second->statusWord() == QLatin1String("ready")) {
        first->sendCommand(m_localStartLines[0]);
        second->sendCommand(m_localStartLines[1]);
        emit localTestProgress(tr("Local test: start lines written, both instances starting"));
        m_localStartLines[0].clear();
        m_localStartLines[1].clear();
    }
    for (int n = 0; n < 2; ++n) {
        const GameProcess* runtime = m_local[n];
        if (runtime->statusWord() == QLatin1String("error")) {
            emit localTestFailed(
                tr("Local test: instance %1 failed: %2").arg(n + 1).arg(runtime->status()));
            // A receiver of localTestFailed may have called takeLocalTest(), which nulls both
            // pointers that the rest of this method uses.
            if (!m_local[0]) {
                return;
            }
        }
        if (runtime->statusWord() == QLatin1String("result")) {
            const QString line = runtime->status();
            // "result winner=1 p1_rounds=2 match=local-101500" is kept as "result winner=1
            // p1_rounds=2", so the match field and what follows it play no part in the comparison.
            const qsizetype cut = line.indexOf(QLatin1String(" match="));
            m_localResults[n] = cut < 0 ? line : line.left(cut);
        }
    }
    if (!m_localResults[0].isEmpty() && !m_localResults[1].isEmpty()) {
        m_localTestTimer.stop();
        const auto words = [this](const QString& result) {
            return localResultWords(result, m_localFighters[0], m_localFighters[1]);
        };
        // Compares the text, not just the winner: p2_rounds=0 against p2_rounds=1 counts as a
        // difference even when both say winner=1.
        if (m_localResults[0] == m_localResults[1]) {
            emit localTestProgress(
                tr("Local test: both instances agree: %1.").arg(words(m_localResults[0])));
        } else {
            emit localTestProgress(
                tr("Local test: results differ: instance 1 says %1, instance 2 says %2.")
                    .arg(words(m_localResults[0]), words(m_localResults[1])));
        }
        m_localResults[0].clear();
        m_localResults[1].clear();
        first->sendCommand(QStringLiteral("park"));
        second->sendCommand(QStringLiteral("park"));
    }
    // Clears up only when neither runs; one exit alone leaves both objects for the next signal.
    if (first->isRunning() || second->isRunning()) {
        return;
    }
    emit logLine(tr("Local test: both instances exited"));
    first->deleteLater();
    second->deleteLater();
    m_local[0] = m_local[1] = nullptr;
    emit localTestExited();
}

QList<GameProcess*> SoloPlay::takeLocalTest() {
    m_localTestTimer.stop();
    QList<GameProcess*> runtimes;
    for (GameProcess*& runtime : m_local) {
        if (runtime) {
            runtime->disconnect(this);
            runtimes.append(runtime);
            runtime = nullptr;
        }
    }
    return runtimes;
}

bool SoloPlay::localTestStartLine(int instance, const QString& gameId, const QString& mode,
                                  const QString& fighter1, const QString& fighter2, quint32 seed,
                                  const QString& matchId, QString* line, QString* error) {
    LocalTestStart start;
    start.gameId = gameId;
    start.mode = mode;
    start.side = instance == 2 ? 2 : 1;
    start.ownPort = settings::devLocalPort(start.side);
    // 3 - side is the other side, so each instance's peer port is the one the other owns: 1 with
    // peer 2, and 2 with peer 1.
    start.peerPort = settings::devLocalPort(3 - start.side);
    start.delay = settings::delay();
    start.seed = seed;
    start.p1 = fighter1;
    start.p2 = fighter2;
    start.matchId = matchId;
    return ::localTestStartLine(start, line, error);
}
