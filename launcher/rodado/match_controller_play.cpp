// Single-player play, practice, standby and the two-runtime local test.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator64>
#include <QTime>

#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/match_controller.h"

namespace {

constexpr int MATCH_RUNTIME_CLOSE_WAIT_MS = 3000;
constexpr int EVENT_SLICE_MS = 50;

const char* kindWord(bool practice, bool versus) {
    return practice ? "practice" : versus ? "versus" : "single player";
}

} // namespace

QString MatchController::soloKindText() const {
    return m_practice ? tr("practice") : m_versus ? tr("versus") : tr("single player");
}

QString MatchController::soloPhaseText() const {
    return m_practice ? tr("Practicing")
           : m_versus ? tr("Playing versus")
                      : tr("Playing single player");
}

bool MatchController::startSolo(const QString& gameId, QString* error, bool practice, bool versus) {
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (!checkPrepared(gameId, error)) {
        return false;
    }
    if (m_soloRuntime) {
        return fail(tr("Your single-player game is already open."));
    }
    if (m_phase != Idle && m_phase != Searching) {
        return fail(tr("Busy: %1").arg(m_phaseText));
    }
    if (m_matchRuntime) {
        if (m_phase == Searching && !practice) {
            if (m_matchRuntime->isRunning() && !m_matchFrozen) {
                m_matchWindows.clear();
                m_matchFrozen = true;
                freezeProcessTree(m_matchRuntime->processId(), &m_matchWindows);
            }
        } else {
            thawMatchGame();
            GameProcess* old = m_matchRuntime;
            m_matchRuntime = nullptr;
            old->disconnect(this);
            old->stop();
            QElapsedTimer clock;
            clock.start();
            while (old->isRunning() && clock.elapsed() < MATCH_RUNTIME_CLOSE_WAIT_MS) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, EVENT_SLICE_MS);
            }
            old->deleteLater();
            if (m_matchRuntime || (m_phase != Idle && m_phase != Searching && m_phase != Solo)) {
                return fail(tr("a match was found meanwhile"));
            }
        }
    }
    auto* runtime = new GameProcess(gameId, 1, this);
    if (practice) {
        runtime->extraEnvironment().insert(QStringLiteral("BRUX_TRAINING"), QStringLiteral("1"));
    }
    if (versus) {
        runtime->extraEnvironment().insert(QStringLiteral("BRUX_VERSUS"), QStringLiteral("1"));
    }
    watchProcess(runtime, QString::fromLatin1(kindWord(practice, versus)));
    if (!runtime->start(settings::gameExe(gameId), error, false)) {
        delete runtime;
        thawMatchGame();
        return false;
    }
    m_soloRuntime = runtime;
    m_practice = practice;
    m_versus = versus && !practice;
    m_standby = false;
    m_practiceForWait = false;
    connect(runtime, &GameProcess::exited, this, [this, runtime] { onSoloClosed(runtime); });
    log(tr("Game %1 started for %2 (session %3)")
            .arg(gameId, soloKindText(), runtime->sessionDir()));
    if (m_phase == Idle) {
        setPhase(Solo, soloPhaseText());
    } else if (m_phase == Searching) {
        log(m_practice ? tr("Practice while you wait: pick your fighter, then the dummy; a match "
                            "found comes up over it")
                       : tr("Playing single player while the search runs: a match found comes up "
                            "over it"));
    }
    emit gameStatusChanged(gameStatusText());
    emit soloStarted();
    return true;
}

void MatchController::stopSolo() {
    if (m_soloRuntime) {
        m_soloRuntime->stop();
    }
}

void MatchController::onSoloClosed(GameProcess* runtime) {
    if (runtime != m_soloRuntime) {
        return;
    }
    const QString text = m_practice ? tr("Practice closed")
                         : m_versus ? tr("Versus closed")
                                    : tr("Single player closed");
    m_soloRuntime = nullptr;
    m_practice = false;
    m_versus = false;
    m_standby = false;
    m_standbyWindows.clear();
    runtime->deleteLater();
    if (m_phase == Solo) {
        setPhase(Idle, text);
    } else {
        log(text);
        if (m_phase == Searching) {
            QString error;
            if (!openGame(m_search.game, &error)) {
                log(error);
            }
        }
    }
    emit gameStatusChanged(gameStatusText());
}

void MatchController::setStandby() {
    if (!m_soloRuntime || m_standby) {
        return;
    }
    m_standbyWindows.clear();
    m_standby = true;
    if (!freezeProcessTree(m_soloRuntime->processId(), &m_standbyWindows)) {
        log(tr("Standby: %1 could not be frozen").arg(soloKindText()));
    }
    log(tr("Standby: %1 set aside for the match").arg(soloKindText()));
}

void MatchController::thawSolo() {
    if (!m_soloRuntime || !m_standby) {
        return;
    }
    m_standby = false;
    thawProcessTree(m_soloRuntime->processId(), m_standbyWindows);
    m_standbyWindows.clear();
}

void MatchController::thawMatchGame() {
    if (!m_matchRuntime || !m_matchFrozen) {
        return;
    }
    m_matchFrozen = false;
    thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
    m_matchWindows.clear();
}

QString MatchController::gameStatusText() const {
    if (m_localRuntimes[0] || m_localRuntimes[1]) {
        const auto status = [](const GameProcess* runtime) {
            return runtime ? runtime->status() : QStringLiteral("-");
        };
        return tr("local test: 1 %1 / 2 %2")
            .arg(status(m_localRuntimes[0]), status(m_localRuntimes[1]));
    }
    if (m_soloRuntime) {
        return tr("single player");
    }
    if (m_matchRuntime) {
        return m_matchRuntime->status();
    }
    return tr("not running");
}

bool MatchController::startLocalTest(const QString& gameId, const QString& mode,
                                     const QString& fighter1, const QString& fighter2,
                                     QString* error) {
    if (m_phase != Idle) {
        if (error) {
            *error = tr("Busy: %1").arg(m_phaseText);
        }
        return false;
    }
    if (!checkPrepared(gameId, error)) {
        return false;
    }
    stopLocalTest();
    const QString exe = settings::gameExe(gameId);
    for (int n = 1; n <= 2; ++n) {
        auto* runtime = new GameProcess(gameId, n, this);
        // Each instance keeps its own hdd folder.
        if (n == 2) {
            runtime->extraArguments() = {QStringLiteral("--instance"), QStringLiteral("2")};
        }
        watchProcess(runtime, QStringLiteral("local test"));
        m_localRuntimes[n - 1] = runtime;
    }
    if (!m_localRuntimes[0]->start(exe, error, true) ||
        !m_localRuntimes[1]->start(exe, error, true)) {
        delete m_localRuntimes[0];
        delete m_localRuntimes[1];
        m_localRuntimes[0] = m_localRuntimes[1] = nullptr;
        return false;
    }
    for (GameProcess* runtime : m_localRuntimes) {
        connect(runtime, &GameProcess::statusChanged, this, &MatchController::onLocalTestStatus);
        connect(runtime, &GameProcess::exited, this, &MatchController::onLocalTestStatus);
    }
    const int port1 = settings::devLocalPort(1);
    const int port2 = settings::devLocalPort(2);
    const auto seed = quint32(QRandomGenerator64::global()->generate());
    const QString matchId =
        QStringLiteral("local-") + QTime::currentTime().toString(QStringLiteral("hhmmss"));
    for (int n = 1; n <= 2; ++n) {
        QString line;
        QString refused;
        if (!localTestStartLine(n, gameId, mode, fighter1, fighter2, seed, matchId, &line,
                                &refused)) {
            stopLocalTest();
            if (error) {
                *error = refused;
            }
            return false;
        }
        m_localStartLines[n - 1] = line;
        m_localResults[n - 1].clear();
    }
    setPhase(LocalTest, tr("Local test: two instances on ports %1/%2, waiting for both to be ready")
                            .arg(port1)
                            .arg(port2));
    m_localTestTimer.start(fighter1.isEmpty() || fighter2.isEmpty() ||
                                   fighter1 == QLatin1String("-") || fighter2 == QLatin1String("-")
                               ? m_timing.startPickMs
                               : m_timing.startMs);
    return true;
}

void MatchController::endLocalTest(const QString& text) {
    m_localTestTimer.stop();
    QStringList logs;
    for (const GameProcess* runtime : m_localRuntimes) {
        if (runtime) {
            logs << QDir::toNativeSeparators(
                QDir(runtime->sessionDir()).filePath(QStringLiteral("game.log")));
        }
    }
    stopLocalTest();
    setPhase(Idle, text);
    if (!logs.isEmpty()) {
        log(tr("The games' logs: %1").arg(logs.join(QStringLiteral(", "))));
    }
}

void MatchController::onLocalTestStatus() {
    GameProcess* first = m_localRuntimes[0];
    GameProcess* second = m_localRuntimes[1];
    if (!first || !second) {
        return;
    }
    emit gameStatusChanged(gameStatusText());
    if (!m_localStartLines[0].isEmpty() && first->statusWord() == QLatin1String("ready") &&
        second->statusWord() == QLatin1String("ready")) {
        first->sendCommand(m_localStartLines[0]);
        second->sendCommand(m_localStartLines[1]);
        setPhase(LocalTest, tr("Local test: start lines written, both instances starting"));
        m_localStartLines[0].clear();
        m_localStartLines[1].clear();
    }
    for (int n = 0; n < 2; ++n) {
        const GameProcess* runtime = m_localRuntimes[n];
        if (m_phase == LocalTest && runtime->statusWord() == QLatin1String("error")) {
            endLocalTest(
                tr("Local test: instance %1 failed: %2").arg(n + 1).arg(runtime->status()));
            return;
        }
        if (runtime->statusWord() == QLatin1String("result")) {
            const QString line = runtime->status();
            const qsizetype cut = line.indexOf(QLatin1String(" match="));
            m_localResults[n] = cut < 0 ? line : line.left(cut);
        }
    }
    if (!m_localResults[0].isEmpty() && !m_localResults[1].isEmpty()) {
        m_localTestTimer.stop();
        if (m_localResults[0] == m_localResults[1]) {
            setPhase(LocalTest, tr("Local test: both instances agree: %1").arg(m_localResults[0]));
        } else {
            setPhase(LocalTest, tr("Local test: results differ: %1 / %2")
                                    .arg(m_localResults[0], m_localResults[1]));
        }
        m_localResults[0].clear();
        m_localResults[1].clear();
        first->sendCommand(QStringLiteral("park"));
        second->sendCommand(QStringLiteral("park"));
    }
    if (first->isRunning() || second->isRunning()) {
        return;
    }
    log(tr("Local test: both instances exited"));
    first->deleteLater();
    second->deleteLater();
    m_localRuntimes[0] = m_localRuntimes[1] = nullptr;
    if (m_phase == LocalTest) {
        setPhase(Idle, tr("Local test finished"));
    }
}

void MatchController::stopLocalTest() {
    m_localTestTimer.stop();
    if (!m_localRuntimes[0] && !m_localRuntimes[1]) {
        return;
    }
    for (GameProcess*& runtime : m_localRuntimes) {
        if (runtime) {
            runtime->disconnect(this);
            runtime->stop();
            scheduleDelete(runtime);
            runtime = nullptr;
        }
    }
    if (m_phase == LocalTest) {
        setPhase(Idle, tr("Local test stopped"));
    }
}
