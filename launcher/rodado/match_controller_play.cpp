// The controller's side of single-player play and the local test: when they may start, the
// match runtime they set aside, and the phases they move.
#include <QPointer>
#include <QTimer>

#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/games/status_fields.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/solo_play.h"

namespace {

constexpr int MATCH_RUNTIME_CLOSE_WAIT_MS = 3000;

} // namespace

// Ends in one of three ways: refused with a text, started at once, or stored in m_soloStart until
// the old match runtime has closed. The refusals come before the match runtime is touched, so a
// refused call leaves it as it was.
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
    if (m_solo->runtime()) {
        return fail(tr("Your single-player game is already open."));
    }
    if (m_phase != Idle && m_phase != Searching) {
        return fail(tr("Busy: %1").arg(m_phaseText));
    }
    if (m_soloStart) {
        // The start waits for the old game to close.
        return fail(tr("Your single-player game is already open."));
    }
    // forWait stays false here; markSoloForWait may still set it while the start is waiting.
    const SoloStart start{gameId, practice, versus};
    if (m_matchRuntime) {
        // During a search, ordinary single player only freezes the match game, which keeps it for
        // a found match. Practice closes it even while searching, as does any start from Idle.
        if (m_phase == Searching && !practice) {
            if (m_matchRuntime->isRunning() && !m_matchFrozen) {
                // The window list filled here is what thawMatchGame needs later. The check on
                // m_matchFrozen keeps a second freeze from emptying it.
                m_matchWindows.clear();
                m_matchFrozen = true;
                freezeProcessTree(m_matchRuntime->processId(), &m_matchWindows);
            }
        } else {
            // A suspended process can't carry out a normal exit, so it is thawed before it is
            // stopped.
            thawMatchGame();
            // The guarded pointer turns null if the runtime is deleted during stop(). The member
            // is cleared and the signals are cut first, so nothing that runs meanwhile takes the
            // closing game for the current one.
            QPointer<GameProcess> old(m_matchRuntime);
            m_matchRuntime = nullptr;
            old->disconnect(this);
            old->stop();
            if (old && old->isRunning()) {
                // Goes on when it has exited or the deadline passed; then it is let go.
                m_soloStart = start;
                m_closingRuntime = old;
                // Connected after disconnect(this), so the exit is the one signal of the old
                // runtime that still reaches the controller.
                connect(old, &GameProcess::exited, this, &MatchController::finishSoloStart);
                m_soloStartTimer.start(MATCH_RUNTIME_CLOSE_WAIT_MS);
                return true;
            }
            if (old) {
                old->deleteLater();
            }
        }
    }
    return launchSolo(start, error);
}

// Called for the exit or for the deadline, whichever comes first; the later call finds no stored
// start and returns.
void MatchController::finishSoloStart() {
    if (!m_soloStart) {
        return;
    }
    // Takes the start out before anything else runs, so it can't be launched twice.
    const SoloStart start = *std::exchange(m_soloStart, std::nullopt);
    m_soloStartTimer.stop();
    if (m_closingRuntime) {
        // At the deadline the old game may still be running; without its connections a late exit
        // does nothing here.
        m_closingRuntime->disconnect(this);
        m_closingRuntime->deleteLater();
    }
    m_closingRuntime = nullptr;
    // Events while the old game closed may have started or ended other play.
    if (m_solo->runtime()) {
        log(tr("Your single-player game is already open."));
        return;
    }
    // The start is dropped, not kept for later: a match found during the wait goes first, for
    // example with the phase at Found or Connecting.
    if (m_matchRuntime || (m_phase != Idle && m_phase != Searching && m_phase != Solo)) {
        log(tr("a match was found meanwhile"));
        return;
    }
    QString error;
    if (!launchSolo(start, &error)) {
        log(error);
    }
}

// Shared by the immediate and the delayed start. On failure it thaws the match game that startSolo
// may have frozen, so the search isn't left with a suspended one.
bool MatchController::launchSolo(const SoloStart& start, QString* error) {
    if (!m_solo->start(start.gameId, start.practice, start.versus, error)) {
        thawMatchGame();
        return false;
    }
    m_solo->setOpenedForWait(start.forWait);
    log(tr("Game %1 started for %2 (session %3)")
            .arg(start.gameId, m_solo->kindText(), m_solo->runtime()->sessionDir()));
    // Only Idle moves to Solo. A running search keeps its phase, because onServerMessage acts on
    // queue_left only in Searching.
    if (m_phase == Idle) {
        setPhase(Solo, m_solo->phaseText());
    } else if (m_phase == Searching) {
        log(m_solo->isPractice()
                ? tr("Practice while you wait: pick your fighter, then the dummy; a match found "
                     "comes up over it")
                : tr("Playing single player while the search runs: a match found comes up over "
                     "it"));
    }
    emit gameStatusChanged(gameStatusText());
    emit soloStarted();
    return true;
}

// A start still waiting carries the mark in its own record and launchSolo passes it on; otherwise
// the open game is marked directly.
void MatchController::markSoloForWait() {
    if (m_soloStart) {
        m_soloStart->forWait = true;
    } else {
        m_solo->setOpenedForWait(true);
    }
}

void MatchController::stopSolo() {
    // Dropped before the stop, so a later exit of the closing match runtime opens no game.
    m_soloStart.reset();
    m_soloStartTimer.stop();
    m_solo->stop();
}

// In Solo the phase goes back to Idle. During a search the phase stays and the match game is
// opened again, ready for a found match; in other phases the text is just logged.
void MatchController::onSoloClosed(const QString& text) {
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

// Does nothing unless a match game is frozen, so callers needn't check first.
void MatchController::thawMatchGame() {
    if (!m_matchRuntime || !m_matchFrozen) {
        return;
    }
    m_matchFrozen = false;
    thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
    m_matchWindows.clear();
}

// The order matters: a frozen match runtime can exist beside a single-player game, and the one
// being played must be named.
QString MatchController::gameStatusText() const {
    if (m_solo->localTestRuns()) {
        return m_solo->localStatusText();
    }
    if (m_solo->runtime()) {
        return tr("single player");
    }
    if (m_matchRuntime) {
        return gameStatusWords(m_matchRuntime->status(), m_matchRuntime->asking());
    }
    return tr("not running");
}

// Turns a raw status line into the player's words. A question outranks the line, and a line with
// no known word is returned unchanged.
QString MatchController::gameStatusWords(const QString& line, bool asking) const {
    if (asking) {
        return tr("asking a question");
    }
    const QString word = statusWordOf(line);
    if (word.isEmpty() || word == QLatin1String("starting") || word == QLatin1String("booting")) {
        return tr("starting");
    }
    if (word == QLatin1String("ready")) {
        return tr("ready");
    }
    if (word == QLatin1String("in_match")) {
        if (m_phase == Watching) {
            return tr("watching a match");
        }
        return m_found.isEmpty() ? tr("in a match")
                                 : tr("in a match against %1").arg(opponentLabel());
    }
    if (word == QLatin1String("result") || word == QLatin1String("sparring_over")) {
        return tr("match over");
    }
    if (word == QLatin1String("desync")) {
        return tr("out of step with the opponent");
    }
    if (word == QLatin1String("disconnected")) {
        return tr("lost the connection to the opponent");
    }
    if (word == QLatin1String("quitting")) {
        return tr("closing");
    }
    // The whole line is compared here and below, so "error exited" is caught before the general
    // error case. That case shows what follows the first space: "error no port" would give "no
    // port" in brackets.
    if (line == QLatin1String("exited")) {
        return tr("not running");
    }
    if (line == QLatin1String("error exited")) {
        return tr("closed");
    }
    if (word == QLatin1String("error")) {
        return tr("refused a command (%1)").arg(line.section(QLatin1Char(' '), 1));
    }
    return line;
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
    // Clears leftovers of an earlier test. The phase is Idle here, so this call doesn't announce a
    // stopped test.
    stopLocalTest();
    if (!m_solo->startLocalTest(gameId, mode, fighter1, fighter2, error)) {
        // One instance may already have opened when the start fails; this closes it as well.
        stopLocalTest();
        return false;
    }
    setPhase(LocalTest, tr("Local test: two instances on ports %1/%2, waiting for both to be ready")
                            .arg(settings::devLocalPort(1))
                            .arg(settings::devLocalPort(2)));
    // The local test's start limit, as a match's: both results must come within it.
    m_solo->armLocalTest(fighter1.isEmpty() || fighter2.isEmpty() ||
                                 fighter1 == QLatin1String("-") || fighter2 == QLatin1String("-")
                             ? m_timing.startPickMs
                             : m_timing.startMs);
    return true;
}

void MatchController::endLocalTest(const QString& text) {
    // The log paths are fetched first, because stopLocalTest takes the runtimes out of the
    // SoloPlay.
    const QStringList logs = m_solo->localTestLogs();
    stopLocalTest();
    // stopLocalTest has already gone to Idle with its own text if the test was on; this puts the
    // caller's reason in its place.
    setPhase(Idle, text);
    if (!logs.isEmpty()) {
        log(tr("The games' logs: %1").arg(logs.join(QStringLiteral(", "))));
    }
}

void MatchController::stopLocalTest() {
    // Taking the runtimes empties the list in the SoloPlay, so a second call returns at once.
    const QList<GameProcess*> runtimes = m_solo->takeLocalTest();
    if (runtimes.isEmpty()) {
        return;
    }
    for (GameProcess* runtime : runtimes) {
        // Cut before the stop, so the exits caused here aren't handled as the test ending by
        // itself.
        runtime->disconnect(this);
        runtime->stop();
        scheduleDelete(runtime);
    }
    if (m_phase == LocalTest) {
        setPhase(Idle, tr("Local test stopped"));
    }
}
