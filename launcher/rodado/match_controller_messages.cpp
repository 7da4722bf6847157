// The controller's side of the server's queue, match, series and spectate messages.
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/match_route.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/solo_play.h"
#include "launcher/rodado/watch_session.h"

namespace {

// A fighter the server leaves to the game: empty, "-" or "@in_game".
bool pickedInGame(const QString& fighter) {
    return fighter.isEmpty() || fighter == QLatin1String("-") ||
           fighter == QLatin1String("@in_game");
}

// Tries 100 ms apart for the game port after a match is found.
constexpr int GAME_PORT_TRIES = 30;

} // namespace

// Reads the type and match id once, then handles one message per call. Messages tied to a match
// are dropped when their id differs from the stored one, so a late message about an earlier match
// changes nothing. match_peer, match_go and match_cancelled are held against the found match,
// match_result against the stored match_go.
void MatchController::onServerMessage(const QJsonObject& message) {
    const QString type = protocol::messageType(message);
    const QString match = protocol::fromJson<protocol::MatchMessage>(message).match;
    // Two empty ids compare equal, as with no match stored and a message that carries none, so the
    // branches using this also test that match isn't empty.
    const bool sameFound = match == foundRecord().match;

    if (type == QLatin1String(protocol::Queued::TYPE)) {
        m_lastQueued = message;
        m_pingWiden = protocol::fromJson<protocol::Queued>(message).pingWiden;
        // Only the first answer to a search starts the clock. A repeated "queued" while Searching
        // leaves it running, so the time shown doesn't jump back to zero.
        if (m_phase == Idle) {
            m_searchClock.start();
            setPhase(Searching, tr("Searching..."));
        }
        // Tested again after the block above, so the answer that has just moved Idle to Searching
        // starts the tick timer too. Starting a running QTimer begins its interval afresh.
        if (m_phase == Searching) {
            m_searchTickTimer.start();
        }
    } else if (type == QLatin1String(protocol::QueueLeft::TYPE)) {
        // A queue_left that crosses with a found match arrives in a later phase; acting on it
        // would release the route and put the new match back to Idle.
        if (m_phase != Searching) {
            return;
        }
        m_route->release();
        setPhase(Idle,
                 protocol::fromJson<protocol::QueueLeft>(message).reason == QLatin1String("removed")
                     ? tr("Removed from the queue")
                     : tr("Search stopped"));
    } else if (type == QLatin1String(protocol::MatchFound::TYPE)) {
        const auto found = protocol::fromJson<protocol::MatchFound>(message);
        m_found = message;
        // Emptying the old match_go also shuts out its result: the match_result branch compares
        // with the match id in m_go.
        m_peer = {};
        m_go = {};
        m_route->closeTunnel();
        if (found.connection) {
            log(tr("Opponent's connection: %1").arg(connectionText(message)));
        }
        m_resultSent = false;
        m_lobbyLeftLogged = false;
        closeFeed();
        // While single player is being played and the match must still be accepted, no match game
        // is opened over it yet. In every other case the game opens at once, before the player's
        // answer.
        const bool deferred = m_solo->isPlaying() && found.acceptRequired;
        if (!deferred) {
            QString error;
            if (!openMatchGame(found, &error)) {
                log(error);
                // Assigned directly instead of through setPhase, so declineMatch runs in Found
                // without a status text being set for it.
                m_phase = Found;
                declineMatch();
                return;
            }
        }
        // The lambda holds its own copies of message and match, as it may run after this handler
        // has returned. With 30 tries at 100 ms the wait is about 3 s.
        runWhenGamePortBound([this, message, match] { onMatchFound(message, match); },
                             GAME_PORT_TRIES);
    } else if (type == QLatin1String(protocol::MatchPeer::TYPE)) {
        if (!sameFound || match.isEmpty()) {
            return;
        }
        const auto peer = protocol::fromJson<protocol::MatchPeer>(message);
        const protocol::Opponent opponent = peer.opponent.value_or(protocol::Opponent{});
        const protocol::Opponent known = foundRecord().opponent;
        // Logged once per opponent reveal: the opponent is stored below, so a repeated match_peer
        // finds a name or title already known.
        if (known.name.isEmpty() && known.title.isEmpty() && !opponent.title.isEmpty()) {
            log(tr("Your opponent: %1, %2 (%3 Elo)")
                    .arg(opponent.name, opponent.title)
                    .arg(opponent.elo));
        }
        // The found match keeps the opponent as the server wrote it.
        if (peer.opponent) {
            m_found.insert(QStringLiteral("opponent"), message.value(QLatin1String("opponent")));
        } else {
            m_found.remove(QStringLiteral("opponent"));
        }
        m_peer = message;
        m_route->choose(message, opponentLabel());
    } else if (type == QLatin1String(protocol::MatchGo::TYPE)) {
        if (sameFound && !match.isEmpty()) {
            onMatchGo(message);
        }
    } else if (type == QLatin1String(protocol::MatchCancelled::TYPE)) {
        if (!sameFound || match.isEmpty()) {
            return;
        }
        const auto cancelled = protocol::fromJson<protocol::MatchCancelled>(message);
        const bool requeued = cancelled.requeued;
        const QString& reason = cancelled.reason;
        // With m_found empty, a match_peer or match_go still on its way for this match no longer
        // passes the sameFound test.
        m_found = {};
        m_route->release();
        emit matchCancelled(reason, requeued);
        // A requeued player goes straight back to Searching. The direct onSearchTick call does the
        // first tick now; the timer would bring it only after a full interval, 15 s by default.
        if (requeued) {
            setPhase(Searching, tr("Back in the queue: %1").arg(cancelReasonText(reason)));
            m_searchTickTimer.start();
            onSearchTick();
        } else {
            setPhase(Idle, tr("Match cancelled: %1").arg(cancelReasonText(reason)));
        }
    } else if (type == QLatin1String(protocol::MatchResult::TYPE)) {
        const protocol::MatchGo go = goRecord();
        // The side and the names below come from the stored match_go, so the result must belong to
        // that same match.
        if (match.isEmpty() || match != go.match) {
            return;
        }
        const auto outcome = protocol::fromJson<protocol::MatchResult>(message);
        // The pages' result: the server's, with the player's side and score added.
        QJsonObject result = message;
        const int side = go.side;
        const int winner = outcome.winner;
        result.insert(QStringLiteral("side"), side);
        result.insert(QStringLiteral("opponent"), side == 1 ? go.p2Name : go.p1Name);
        // A winner other than 1 or 2 leaves you_won and score out of the result. Example: side 2,
        // winner 2, p1Rounds 1 and p2Rounds 2 give mine 2, theirs 1, you_won true and the score
        // "2-1".
        if (winner == 1 || winner == 2) {
            const int mine = side == 1 ? outcome.p1Rounds : outcome.p2Rounds;
            const int theirs = side == 1 ? outcome.p2Rounds : outcome.p1Rounds;
            result.insert(QStringLiteral("you_won"), side == winner);
            result.insert(QStringLiteral("score"), QStringLiteral("%1-%2").arg(mine).arg(theirs));
        }
        emit matchFinished(result);
        onMatchOver();
    } else if (type == QLatin1String(protocol::Series::TYPE)) {
        onSeriesMessage(message);
    } else if (type == QLatin1String(protocol::ResultAck::TYPE)) {
        log(tr("Result of %1 acknowledged by the server").arg(match));
    } else if (type == QLatin1String(protocol::Spectate::TYPE) ||
               type == QLatin1String(protocol::SpectateFeed::TYPE) ||
               type == QLatin1String(protocol::SpectateEnd::TYPE)) {
        onSpectateMessage(type, message);
    }
}

// Turns the server's go into a start line and holds it in m_pendingStartLine until the runtime can
// take it. The phase, matchStarted and the start timer come before the line is sent or the error
// is reported, so listeners see a start before any end.
void MatchController::onMatchGo(const QJsonObject& message) {
    const auto go = protocol::fromJson<protocol::MatchGo>(message);
    m_go = message;
    m_route->release();
    openPlayerFeed(go);
    QString line;
    QString error;
    if (matchStartLine(message, &line, &error)) {
        m_pendingStartLine = line;
    } else {
        // A line the game cannot carry is never sent; the match ends as a runtime error does.
        log(error);
        // Drops a line still held from an earlier start; otherwise a later deliverHeldStartLine
        // could send it into this match.
        m_pendingStartLine.clear();
    }
    const int delay = inputDelayFor(message);
    const int rtt = go.rttMs;
    // The frames are named only when the delay was raised: with 2 from the server and 4 from
    // inputDelayFor the text says 4 frames, with 2 and 2 it gives the ping alone.
    if (delay > go.delay) {
        setPhase(Starting,
                 tr("Starting the match against %1 (%2 ms: %3 frames of input delay for that "
                    "ping)...")
                     .arg(opponentLabel())
                     .arg(rtt)
                     .arg(delay));
    } else {
        setPhase(Starting,
                 tr("Starting the match against %1 (%2 ms)...").arg(opponentLabel()).arg(rtt));
    }
    emit matchStarted(message);
    // One fighter left to the game is enough for the longer limit, since the player needs time to
    // pick: 300 s instead of 60 s by default.
    m_startTimer.start(pickedInGame(go.p1) || pickedInGame(go.p2) ? m_timing.startPickMs
                                                                  : m_timing.startMs);
    if (line.isEmpty()) {
        reportResult(outcome(QStringLiteral("error")));
        return;
    }
    deliverHeldStartLine();
}

// Can be called repeatedly: the line stays held until the runtime is ready and is cleared once
// sent, so it goes out a single time.
void MatchController::deliverHeldStartLine() {
    if (m_pendingStartLine.isEmpty() || !m_matchRuntime) {
        return;
    }
    if (runtimeIsReady(m_matchRuntime)) {
        m_matchRuntime->sendCommand(m_pendingStartLine);
        m_pendingStartLine.clear();
        return;
    }
    log(tr("Waiting for the game to reach its hold point (status: %1)")
            .arg(m_matchRuntime->status()));
}

void MatchController::onSeriesMessage(const QJsonObject& message) {
    const auto series = protocol::fromJson<protocol::Series>(message);
    const QString& state = series.state;
    const protocol::Series before = seriesRecord();
    // Taken from the previous message, before m_series is overwritten. An answer still pending
    // here counts as ready even if the server hasn't confirmed it.
    const bool wasReady =
        before.state == QLatin1String("between") && (before.youReady || m_pendingSeriesReady);
    m_series = message;
    // In a ranked series the player counts as ready without being asked, unless the server already
    // has it so.
    if (state == QLatin1String("between") && series.ranked && !series.youReady) {
        m_pendingSeriesReady = true;
    }
    if (state == QLatin1String("over")) {
        m_pendingSeriesReady = false;
        const QString& left = series.left;
        // Whether another search is fair after the series: not if this account left it, and after
        // a timeout only in an unranked series where the player was ready. Any other ending allows
        // it, subject to the setting.
        bool again = true;
        if (!left.isEmpty() && m_server && left == m_server->accountName()) {
            again = false;
        } else if (series.outcome == QLatin1String("timeout")) {
            again = !series.ranked && wasReady;
        }
        m_searchAgain = settings::searchAgain() && again;
        if (!m_searchAgain && settings::practiceWhileWaiting()) {
            m_practiceGame = series.game;
        }
    }
    emit seriesChanged(message);
    // Emptied after the signal, so a directly connected page that calls seriesMessage() still gets
    // the final state. The calls below then find no series.
    if (state == QLatin1String("over")) {
        m_series = {};
    }
    seriesChoice();
    resumeStandby();
    searchAgain();
    backToPractice();
}

void MatchController::onSpectateMessage(const QString& type, const QJsonObject& message) {
    if (type == QLatin1String(protocol::Spectate::TYPE)) {
        // The WatchSession decides whether the message belongs to a watch; the controller opens
        // the match only when it returns true.
        if (m_watch->onSpectate(message)) {
            watchMatch();
        }
    } else if (type == QLatin1String(protocol::SpectateFeed::TYPE)) {
        const auto feed = protocol::fromJson<protocol::SpectateFeed>(message);
        m_watch->onFeed(feed.match, QByteArray::fromBase64(feed.data.toLatin1()));
    } else if (m_watch->onEnd(message, !m_pendingStartLine.isEmpty())) {
        // The flag passed to onEnd tells whether the start line is still held, meaning the game
        // never received it.
        parkGame(tr("The watched match ended before it got going"));
    }
}
