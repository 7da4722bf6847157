// The match runtime: opening it, its status lines, the result, the end of a match and series.
#include <QDir>

#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/command_file.h"
#include "launcher/games/game_process.h"
#include "launcher/games/status_fields.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/solo_play.h"
#include "launcher/rodado/watch_session.h"

namespace {

// A missing field and one that is not a number both give 0.
int number(const QMap<QString, QString>& fields, const char* key) {
    return fields.value(QLatin1String(key)).toInt(nullptr, 10);
}

} // namespace

bool MatchController::runtimeIsReady(const GameProcess* runtime) const {
    return runtime && runtime->statusWord() == QLatin1String("ready");
}

// Returns the running match game if it is the right one, otherwise stops it and starts another. On
// failure the result is null, and a message is stored if the caller passed a place for it.
GameProcess* MatchController::openGame(const QString& gameId, QString* error) {
    const auto fail = [error](const QString& message) -> GameProcess* {
        if (error) {
            *error = message;
        }
        return nullptr;
    };
    // Opening a game withdraws an earlier leaving of the lobby, or closeLeftLobbyGame would stop
    // the game again. This holds even if the checks below refuse the call.
    m_lobbyLeft = false;
    m_lobbyLeftLogged = false;
    if (m_solo->isPlaying()) {
        return fail(tr("Close your single-player game first."));
    }
    if (m_phase == Finishing) {
        return fail(tr("Your game is still playing the last match's ending: a moment."));
    }
    if (m_matchRuntime && m_matchRuntime->isRunning() && m_matchRuntime->gameId() == gameId) {
        if (m_matchFrozen) {
            thawMatchGame();
            // A frozen game that already stands at "ready" is shown right away instead of waiting
            // for another status line.
            m_showWhenReady = m_solo->onStandby();
            if (runtimeIsReady(m_matchRuntime)) {
                emit gameShown();
            }
        }
        return m_matchRuntime;
    }
    // Checked before the old game is touched, so a game that is not prepared leaves the open one
    // running.
    if (!checkPrepared(gameId, error)) {
        return nullptr;
    }
    if (m_matchRuntime) {
        // Thawed before the stop, so that its processes can run again and act on it.
        if (m_matchFrozen) {
            m_matchFrozen = false;
            thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
            m_matchWindows.clear();
        }
        // Cuts all signals to this controller first. Otherwise the exit of the old game would
        // reach onGameClosed and could, for instance, decline the match the new one is opened for.
        m_matchRuntime->disconnect(this);
        m_matchRuntime->stop();
        m_matchRuntime->deleteLater();
        m_matchRuntime = nullptr;
    }
    m_showWhenReady = m_solo->onStandby();
    auto* runtime = new GameProcess(gameId, 1, this);
    // Must stay ahead of the onGameStatus connection: Qt calls slots in the order of connecting,
    // and the crash watch has to note the phase before onGameStatus changes it.
    watchProcess(runtime, QString());
    connect(runtime, &GameProcess::statusChanged, this, &MatchController::onGameStatus);
    connect(runtime, &GameProcess::askingChanged, this, [this, runtime](bool asking) {
        emit gameStatusChanged(gameStatusWords(runtime->status(), asking));
    });
    connect(runtime, &GameProcess::exited, this, &MatchController::onGameClosed);
    // m_matchRuntime is null at this point and is set only after a successful start, so a failure
    // leaves no pointer to the deleted object.
    if (!runtime->start(settings::gameExe(gameId), error, true)) {
        delete runtime;
        return nullptr;
    }
    m_matchRuntime = runtime;
    m_playedMatch = false;
    m_lastMatchLabel.clear();
    log(tr("Game %1 starting (session %2)").arg(gameId, runtime->sessionDir()));
    return runtime;
}

// Like openGame, but replaces a running game that needsFreshGame rules out for this match. While
// the game is still in the prepare queue the open one is not given up, and openGame decides.
GameProcess* MatchController::openMatchGame(const protocol::MatchFound& found, QString* error) {
    const QString& gameId = found.game;
    if (!needsFreshGame(found) || m_prepareQueue.contains(gameId)) {
        return openGame(gameId, error);
    }
    log(tr("A fresh game for this %1 match: the open one has played another match")
            .arg(found.mode));
    GameProcess* old = m_matchRuntime;
    if (m_matchFrozen) {
        m_matchFrozen = false;
        thawProcessTree(old->processId(), m_matchWindows);
        m_matchWindows.clear();
    }
    // Cleared before openGame, which would otherwise find the old game running and could hand it
    // back.
    m_matchRuntime = nullptr;
    old->disconnect(this);
    // Connected after the disconnect, as the old game now has to delete itself, and before the
    // stop, so that an exit during stop() is not missed.
    connect(old, &GameProcess::exited, old, &QObject::deleteLater);
    old->stop();
    GameProcess* runtime = openGame(gameId, error);
    // A lobby that used the old game follows to the new one; the checks that compare the two
    // pointers depend on it.
    if (runtime && m_lobbyRuntime == old) {
        m_lobbyRuntime = runtime;
    }
    return runtime;
}

// True only if the same game is running, has already played a match, and the mode is one of the
// three below. The same mode against the same opponent, as in a rematch, keeps the open game.
bool MatchController::needsFreshGame(const protocol::MatchFound& found) const {
    if (!m_matchRuntime || !m_matchRuntime->isRunning() || !m_playedMatch ||
        m_matchRuntime->gameId() != found.game) {
        return false;
    }
    const QString& mode = found.mode;
    if (mode != QLatin1String("puzzle") && mode != QLatin1String("chess") &&
        mode != QLatin1String("motor")) {
        return false;
    }
    const QString& name = found.opponent.name;
    // The label has the form "chess|name", as stored on "in_match". Without a name the opponents
    // cannot be compared, so a fresh game is used.
    return name.isEmpty() || mode + QLatin1Char('|') + name != m_lastMatchLabel;
}

// Turns the status lines of the game into phase changes and results. The first word selects the
// case; the remaining fields are read from the whole line.
void MatchController::onGameStatus(const QString& line) {
    const auto* runtime = qobject_cast<const GameProcess*>(sender());
    emit gameStatusChanged(gameStatusWords(line, runtime && runtime->asking()));
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    // While watching, no line may count as a result of a match of one's own: "ready" releases the
    // held start line and the rest goes to the watch session.
    if (m_phase == Watching) {
        if (word == QLatin1String("ready")) {
            deliverHeldStartLine();
        } else {
            m_watch->onStatus(word);
        }
        return;
    }
    const QMap<QString, QString> fields = parseStatusFields(line);
    // A line without a match field is taken to mean the current match. Only a different id marks
    // it as left over from another one.
    const bool sameMatch = !fields.contains(QStringLiteral("match")) ||
                           fields.value(QStringLiteral("match")) == goRecord().match;
    const bool inMatch = (m_phase == Starting || m_phase == Playing) && !m_go.isEmpty();

    if (word == QLatin1String("ready")) {
        if (m_showWhenReady) {
            m_showWhenReady = false;
            emit gameShown();
        }
        // The ending has been played, so the timer that would have forced this step is stopped and
        // the links are closed before the phase becomes Idle.
        if (m_phase == Finishing) {
            m_finishTimer.stop();
            closeFeed();
            m_watch->dropLink();
            setPhase(Idle, m_finishText.isEmpty() ? tr("Match over") : m_finishText);
        }
        deliverHeldStartLine();
    } else if (word == QLatin1String("in_match")) {
        // Accepted only from Starting, so a repeated line during Playing does not send the state
        // twice.
        if (m_phase != Starting || !sameMatch) {
            return;
        }
        m_startTimer.stop();
        // These two values are what needsFreshGame compares when the next match is found.
        m_playedMatch = true;
        const protocol::MatchFound found = foundRecord();
        m_lastMatchLabel = found.mode + QLatin1Char('|') + found.opponent.name;
        setPhase(Playing, tr("In match against %1").arg(opponentLabel()));
        protocol::MatchState state;
        state.match = goRecord().match;
        m_server->send(protocol::toJson(state));
    } else if (word == QLatin1String("result")) {
        if (!inMatch || !sameMatch) {
            return;
        }
        protocol::Result result;
        result.winner = number(fields, "winner");
        result.p1Rounds = number(fields, "p1_rounds");
        result.p2Rounds = number(fields, "p2_rounds");
        // The characters stay unset when the line does not name them, whereas the numbers above
        // become 0.
        if (fields.contains(QLatin1String("p1_char"))) {
            result.p1Char = fields.value(QLatin1String("p1_char"));
        }
        if (fields.contains(QLatin1String("p2_char"))) {
            result.p2Char = fields.value(QLatin1String("p2_char"));
        }
        reportResult(result);
    } else if (word == QLatin1String("sparring_over")) {
        if (inMatch && sameMatch) {
            reportResult(outcome(QStringLiteral("sparring")));
        }
    } else if (word == QLatin1String("desync")) {
        if (inMatch && sameMatch) {
            const int frame = number(fields, "frame");
            protocol::Result result = outcome(QStringLiteral("desync"));
            // The result goes first and moves the phase to Reporting. onDesync can still read the
            // match id, because m_go is kept until onMatchOver.
            result.frame = frame;
            reportResult(result);
            onDesync(frame);
        }
    } else if (word == QLatin1String("disconnected")) {
        if (inMatch && sameMatch) {
            reportResult(outcome(QStringLiteral("disconnected")));
        }
    } else if (word == QLatin1String("error")) {
        if (!inMatch) {
            return;
        }
        // "error exited" means the process is gone and counts as leaving, with its exit details.
        // Any other error is reported as "error".
        if (line.startsWith(QLatin1String("error exited"))) {
            onGameExitedInMatch();
        } else {
            reportResult(outcome(QStringLiteral("error")));
        }
    }
}

// Ends whatever the closed game was needed for. In Starting and Playing the "error exited" line
// may have reported the result already; the m_resultSent check in onGameExitedInMatch then
// prevents a second one.
void MatchController::onGameClosed() {
    switch (m_phase) {
    case Searching:
        log(tr("The game closed; leaving the queue."));
        leaveQueue();
        break;
    case Found:
    case Connecting:
        declineMatch();
        break;
    case Starting:
    case Playing:
        onGameExitedInMatch();
        break;
    case Finishing:
        m_finishTimer.stop();
        closeFeed();
        setPhase(Idle, tr("Match over"));
        break;
    case Watching:
        parkGame(tr("The game closed while watching"));
        break;
    default:
        break;
    }
}

void MatchController::onGameExitedInMatch() {
    if (m_resultSent || m_go.isEmpty()) {
        return;
    }
    protocol::Result result = outcome(QStringLiteral("left"));
    // Exit code and reason are added only when the process has really stopped; otherwise the bare
    // "left" outcome is sent.
    if (m_matchRuntime && !m_matchRuntime->isRunning()) {
        const QString sessionDir = m_matchRuntime->sessionDir();
        // closeLeftLobbyGame sets this flag before it stops the game, so a wanted exit is not
        // explained from the log.
        const QString exit =
            m_lobbyLeftLogged ? QStringLiteral("left the lobby") : describeExit(sessionDir);
        result.exit = exit;
        result.exitCode = m_matchRuntime->exitCode();
        log(tr("Your game ended during the match (%1, exit code %2)")
                .arg(exit)
                .arg(m_matchRuntime->exitCode()));
        // If the match never began, the last 20 log lines go along to show what the start got
        // stuck on.
        if (m_phase == Starting) {
            const QStringList lines = gameLogTail(sessionDir, 20);
            if (!lines.isEmpty()) {
                result.lines = lines;
            }
        }
    }
    reportResult(result);
}

void MatchController::onStartTimeout() {
    // The match may have begun or ended by the time the timer fires.
    if (m_phase != Starting) {
        return;
    }
    log(tr("The game did not start the match within %1 s.").arg(m_startTimer.interval() / 1000));
    if (m_matchRuntime) {
        log(tr("What the game did meanwhile is in %1")
                .arg(QDir::toNativeSeparators(
                    QDir(m_matchRuntime->sessionDir()).filePath(QStringLiteral("game.log")))));
    }
    reportResult(outcome(QStringLiteral("error")));
}

protocol::Result MatchController::outcome(const QString& what) {
    protocol::Result result;
    result.outcome = what;
    return result;
}

// The single way out for results. The first one counts: "result", "disconnected" and the exit of
// the game may follow each other for the same match, and m_resultSent drops all but the first.
void MatchController::reportResult(protocol::Result result) {
    if (m_resultSent || m_go.isEmpty()) {
        return;
    }
    m_resultSent = true;
    m_startTimer.stop();
    result.match = goRecord().match;
    if (m_server && m_server->state() == ServerClient::LoggedIn) {
        m_server->send(protocol::toJson(result));
    } else {
        // Kept until onLoggedIn can send it. There is room for one, so a later result replaces it.
        m_storedResult = result;
    }
    // A winner gives for example "player 1 won 2-1"; without one the outcome word, such as
    // "desync", is shown.
    const QString summary = result.winner ? QStringLiteral("player %1 won %2-%3")
                                                .arg(*result.winner)
                                                .arg(result.p1Rounds.value_or(0))
                                                .arg(result.p2Rounds.value_or(0))
                                          : result.outcome.value_or(QString());
    setPhase(Reporting, tr("Reporting the result (%1)...").arg(summary));
    m_resultTimer.start();
}

void MatchController::onLoggedIn() {
    if (!m_storedResult) {
        return;
    }
    m_server->send(protocol::toJson(*m_storedResult));
    log(tr("Sent the stored result of match %1").arg(m_storedResult->match));
    // Cleared last, since the log line above still reads it, and so that the next login does not
    // send it again.
    m_storedResult.reset();
}

// Clears the match and returns to Idle, by way of Finishing if the game is not yet back at
// "ready".
void MatchController::onMatchOver() {
    m_resultTimer.stop();
    m_startTimer.stop();
    // With m_go empty, late status lines no longer count as part of a match, and with m_found
    // empty onPunchDone ignores late results.
    m_go = {};
    m_found = {};
    m_pendingStartLine.clear();
    m_finishText.clear();
    if (m_matchRuntime && m_matchRuntime->isRunning() && !runtimeIsReady(m_matchRuntime)) {
        // Finishing lasts until the game reports "ready" or m_finishTimer runs out. The feed stays
        // open until then, so the ending can still pass through it.
        m_matchRuntime->sendCommand(parkCommand());
        m_finishTimer.start();
        setPhase(Finishing, tr("Match over: the game plays its ending"));
        return;
    }
    closeFeed();
    setPhase(Idle, tr("Match over"));
}

void MatchController::parkGame(const QString& text) {
    // Read before the line is cleared below. A start line still held was never given to the game,
    // so there is nothing to park and the phase goes straight to Idle.
    const bool wasPending = !m_pendingStartLine.isEmpty();
    m_watch->end();
    m_pendingStartLine.clear();
    // Kept for the end of Finishing, where onGameStatus or onFinishTimer shows it in place of
    // "Match over".
    m_finishText = text;
    if (!wasPending && m_matchRuntime && m_matchRuntime->isRunning() &&
        !runtimeIsReady(m_matchRuntime)) {
        m_matchRuntime->sendCommand(parkCommand());
        m_finishTimer.start();
        setPhase(Finishing, text);
        return;
    }
    m_watch->dropLink();
    setPhase(Idle, text);
}

// Ends Finishing when the game does not get back to "ready" in time. The phase check covers a
// timer that fires after the phase has already changed.
void MatchController::onFinishTimer() {
    if (m_phase != Finishing) {
        return;
    }
    closeFeed();
    m_watch->dropLink();
    setPhase(Idle, m_finishText.isEmpty() ? tr("Match over") : m_finishText);
}

void MatchController::sendFeed(const QString& matchId, const QByteArray& packets) {
    if (!m_server || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    // The packets are raw bytes, which JSON cannot hold, hence the Base64 text.
    m_server->send(
        protocol::toJson(protocol::Feed{matchId, QString::fromLatin1(packets.toBase64())}));
}

void MatchController::closeFeed() {
    if (!m_playerFeed) {
        return;
    }
    // m_playerFeed is released at once, so a second call does nothing and a new match can set its
    // own. The old feed lives on for the delay, and the QPointer turns null if it is deleted
    // meanwhile.
    QPointer<FeedLink> feed = m_playerFeed;
    m_playerFeed = nullptr;
    QTimer::singleShot(m_timing.feedCloseMs, this, [this, feed] {
        if (!feed) {
            return;
        }
        // Flushed before the count is read and the link deleted, so that waiting data still goes
        // out.
        feed->flushOutgoing();
        log(tr("Spectator feed: %1 KB passed on").arg(feed->bytesPassed() / 1024));
        feed->deleteLater();
    });
}

void MatchController::seriesReady(bool ready, const QString& choice) {
    if (m_series.isEmpty()) {
        return;
    }
    const QString opponent = seriesRecord().opponent;
    log(!ready ? tr("Leaving the series against %1").arg(opponent)
        : choice == QLatin1String("rematch")
            ? tr("Rematch chosen: waiting for %1").arg(opponent)
            : tr("Chose %1 for the next match against %2").arg(choice, opponent));
    // A yes is only noted here, since seriesChoice may have to wait for the right moment. A no
    // needs no waiting and is sent directly.
    m_pendingSeriesReady = ready;
    m_seriesChoice = choice;
    if (ready) {
        seriesChoice();
    } else if (m_server) {
        m_server->send(protocol::toJson(protocol::SeriesReady{seriesRecord().series, false, {}}));
    }
}

void MatchController::seriesChoice() {
    // Any condition that is not met leaves m_pendingSeriesReady set, so a later call can still
    // send the choice. Once sent, the flag is cleared and the choice goes out a single time.
    if (!m_pendingSeriesReady || m_phase != Idle || m_series.isEmpty() ||
        seriesRecord().state != QLatin1String("between") || !m_server ||
        m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    m_pendingSeriesReady = false;
    m_server->send(
        protocol::toJson(protocol::SeriesReady{seriesRecord().series, true, m_seriesChoice}));
}

void MatchController::searchAgain() {
    if (!m_searchAgain || (m_phase != Idle && m_phase != Solo)) {
        return;
    }
    // Used up before the checks below, so a refusal there drops the wish instead of holding it for
    // later.
    m_searchAgain = false;
    if (!m_series.isEmpty() || (m_matchRuntime && m_matchRuntime == m_lobbyRuntime.data()) ||
        m_watch->busy()) {
        return;
    }
    QString error;
    if (joinQueue(m_search, &error)) {
        log(tr("The series is over: searching again"));
    } else {
        log(tr("Searching again: %1").arg(error));
    }
}

void MatchController::backToPractice() {
    if (m_practiceGame.isEmpty() || m_phase != Idle) {
        return;
    }
    // Copied because the member is cleared before the checks; as in searchAgain, a refusal is not
    // tried again.
    const QString gameId = m_practiceGame;
    m_practiceGame.clear();
    if (m_solo->runtime() || !m_series.isEmpty() ||
        (m_matchRuntime && m_matchRuntime == m_lobbyRuntime.data()) || m_watch->busy() ||
        !settings::practiceWhileWaiting()) {
        return;
    }
    QString error;
    if (startSolo(gameId, &error, true, false)) {
        log(tr("The series is over: back to practice"));
    } else {
        log(tr("Back to practice: %1").arg(error));
    }
}

void MatchController::resumeStandby() {
    if (!m_solo->runtime() || !m_solo->onStandby() || (m_phase != Idle && m_phase != Searching)) {
        return;
    }
    const QString state = seriesRecord().state;
    // Between or during the matches of a series the solo game stays on standby, as the match game
    // is needed again.
    if (state == QLatin1String("between") || state == QLatin1String("playing")) {
        return;
    }
    m_solo->thaw();
    log(m_solo->isPractice() ? tr("Standby: back to practice")
                             : tr("Standby: back to single player"));
    // Searching stays as it is, so the queue goes on while the solo game runs.
    if (m_phase == Idle) {
        setPhase(Solo, m_solo->phaseText());
    }
    emit soloResumed();
    freezeMatchGame();
}

void MatchController::freezeMatchGame() {
    if (!m_matchRuntime || m_matchFrozen || !m_matchRuntime->isRunning()) {
        return;
    }
    // The list is filled by the freeze and handed to thawProcessTree later, so entries from an
    // earlier freeze must not remain.
    m_matchWindows.clear();
    m_matchFrozen = true;
    freezeProcessTree(m_matchRuntime->processId(), &m_matchWindows);
}

// Closes the lobby's game once the player has left. A lobby match under way or its ending is
// stopped at once; otherwise this waits for Idle with no series and nothing queued to watch.
void MatchController::closeLeftLobbyGame() {
    if (!m_lobbyLeft) {
        return;
    }
    const bool lobbyMatch =
        (m_phase == Starting || m_phase == Playing) && !foundRecord().lobby.isEmpty();
    if ((lobbyMatch || m_phase == Finishing) && m_matchRuntime && m_matchRuntime->isRunning()) {
        if (!m_lobbyLeftLogged) {
            m_lobbyLeftLogged = true;
            log(tr("Left the lobby: its match ends and its game closes"));
        }
        if (m_matchFrozen) {
            thawMatchGame();
        }
        // m_lobbyLeft stays set here, so a later call in Idle can finish the job. The exit itself
        // is reported through onGameClosed.
        m_matchRuntime->stop();
        return;
    }
    if (m_phase == Idle && m_series.isEmpty() && !m_watch->hasQueued()) {
        m_lobbyLeft = false;
        if (m_matchRuntime && m_matchRuntime->isRunning()) {
            closeMatchGame(tr("Left the lobby: its game closes"));
        }
    }
}
