// The controller's side of the server's queue, match, series and spectate messages.
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/match_route.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/solo_play.h"
#include "launcher/rodado/watch_session.h"

namespace {

QString text(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toString();
}

int integer(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toInt();
}

// A fighter the server leaves to the game: empty, "-" or "@in_game".
bool pickedInGame(const QJsonObject& go, const char* key) {
    const QString fighter = text(go, key);
    return fighter.isEmpty() || fighter == QLatin1String("-") ||
           fighter == QLatin1String("@in_game");
}

// Tries 100 ms apart for the game port after a match is found.
constexpr int GAME_PORT_TRIES = 30;

} // namespace

void MatchController::onServerMessage(const QJsonObject& message) {
    const QString type = text(message, "type");
    const QString match = text(message, "match");
    const bool sameFound = match == text(m_found, "match");

    if (type == QLatin1String("queued")) {
        m_lastQueued = message;
        m_pingWiden = message.value(QLatin1String("ping_widen")).toObject();
        if (m_phase == Idle) {
            m_searchClock.start();
            setPhase(Searching, tr("Searching..."));
        }
        if (m_phase == Searching) {
            m_searchTickTimer.start();
        }
    } else if (type == QLatin1String("queue_left")) {
        if (m_phase != Searching) {
            return;
        }
        m_route->release();
        setPhase(Idle, text(message, "reason") == QLatin1String("removed")
                           ? tr("Removed from the queue")
                           : tr("Search stopped"));
    } else if (type == QLatin1String("match_found")) {
        m_found = message;
        m_peer = {};
        m_go = {};
        m_route->closeTunnel();
        if (message.contains(QLatin1String("connection"))) {
            log(tr("Opponent's connection: %1").arg(connectionText(message)));
        }
        m_resultSent = false;
        m_lobbyLeftLogged = false;
        closeFeed();
        const bool deferred =
            m_solo->isPlaying() && message.value(QLatin1String("accept_required")).toBool();
        if (!deferred) {
            QString error;
            if (!openMatchGame(message, &error)) {
                log(error);
                m_phase = Found;
                declineMatch();
                return;
            }
        }
        runWhenGamePortBound([this, message, match] { onMatchFound(message, match); },
                             GAME_PORT_TRIES);
    } else if (type == QLatin1String("match_peer")) {
        if (!sameFound || match.isEmpty()) {
            return;
        }
        const QJsonObject opponent = message.value(QLatin1String("opponent")).toObject();
        const QJsonObject known = m_found.value(QLatin1String("opponent")).toObject();
        if (known.isEmpty() && !text(opponent, "title").isEmpty()) {
            log(tr("Your opponent: %1, %2 (%3 Elo)")
                    .arg(text(opponent, "name"), text(opponent, "title"))
                    .arg(integer(opponent, "elo")));
        }
        if (message.contains(QLatin1String("opponent"))) {
            m_found.insert(QStringLiteral("opponent"), message.value(QLatin1String("opponent")));
        } else {
            m_found.remove(QStringLiteral("opponent"));
        }
        m_peer = message;
        m_route->choose(message, opponentLabel());
    } else if (type == QLatin1String("match_go")) {
        if (sameFound && !match.isEmpty()) {
            onMatchGo(message);
        }
    } else if (type == QLatin1String("match_cancelled")) {
        if (!sameFound || match.isEmpty()) {
            return;
        }
        const bool requeued = message.value(QLatin1String("requeued")).toBool();
        const QString reason = text(message, "reason");
        m_found = {};
        m_route->release();
        emit matchCancelled(reason, requeued);
        if (requeued) {
            setPhase(Searching, tr("Back in the queue: %1").arg(cancelReasonText(reason)));
            m_searchTickTimer.start();
            onSearchTick();
        } else {
            setPhase(Idle, tr("Match cancelled: %1").arg(cancelReasonText(reason)));
        }
    } else if (type == QLatin1String("match_result")) {
        if (match.isEmpty() || match != text(m_go, "match")) {
            return;
        }
        QJsonObject result = message;
        const int side = integer(m_go, "side");
        const int winner = integer(message, "winner");
        result.insert(QStringLiteral("side"), side);
        result.insert(QStringLiteral("opponent"), text(m_go, side == 1 ? "p2_name" : "p1_name"));
        if (winner == 1 || winner == 2) {
            const int mine = integer(message, side == 1 ? "p1_rounds" : "p2_rounds");
            const int theirs = integer(message, side == 1 ? "p2_rounds" : "p1_rounds");
            result.insert(QStringLiteral("you_won"), side == winner);
            result.insert(QStringLiteral("score"), QStringLiteral("%1-%2").arg(mine).arg(theirs));
        }
        emit matchFinished(result);
        onMatchOver();
    } else if (type == QLatin1String("series")) {
        onSeriesMessage(message);
    } else if (type == QLatin1String("result_ack")) {
        log(tr("Result of %1 acknowledged by the server").arg(match));
    } else if (type == QLatin1String("spectate") || type == QLatin1String("spectate_feed") ||
               type == QLatin1String("spectate_end")) {
        onSpectateMessage(type, message);
    }
}

void MatchController::onMatchGo(const QJsonObject& message) {
    m_go = message;
    m_route->release();
    openPlayerFeed(message);
    QString line;
    QString error;
    if (matchStartLine(message, &line, &error)) {
        m_pendingStartLine = line;
    } else {
        // A line the game cannot carry is never sent; the match ends as a runtime error does.
        log(error);
        m_pendingStartLine.clear();
    }
    const int delay = inputDelayFor(message);
    const int rtt = integer(message, "rtt_ms");
    if (delay > integer(message, "delay")) {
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
    m_startTimer.start(pickedInGame(message, "p1") || pickedInGame(message, "p2")
                           ? m_timing.startPickMs
                           : m_timing.startMs);
    if (line.isEmpty()) {
        reportResult({{QStringLiteral("outcome"), QStringLiteral("error")}});
        return;
    }
    deliverHeldStartLine();
}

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
    const QString state = text(message, "state");
    const bool wasReady =
        text(m_series, "state") == QLatin1String("between") &&
        (m_series.value(QLatin1String("you_ready")).toBool() || m_pendingSeriesReady);
    m_series = message;
    if (state == QLatin1String("between") && message.value(QLatin1String("ranked")).toBool() &&
        !message.value(QLatin1String("you_ready")).toBool()) {
        m_pendingSeriesReady = true;
    }
    if (state == QLatin1String("over")) {
        m_pendingSeriesReady = false;
        const QString left = text(message, "left");
        bool again = true;
        if (!left.isEmpty() && m_server && left == m_server->accountName()) {
            again = false;
        } else if (text(message, "outcome") == QLatin1String("timeout")) {
            again = !message.value(QLatin1String("ranked")).toBool() && wasReady;
        }
        m_searchAgain = settings::searchAgain() && again;
        if (!m_searchAgain && settings::practiceWhileWaiting()) {
            m_practiceGame = text(message, "game");
        }
    }
    emit seriesChanged(message);
    if (state == QLatin1String("over")) {
        m_series = {};
    }
    seriesChoice();
    resumeStandby();
    searchAgain();
    backToPractice();
}

void MatchController::onSpectateMessage(const QString& type, const QJsonObject& message) {
    if (type == QLatin1String("spectate")) {
        if (m_watch->onSpectate(message)) {
            watchMatch();
        }
    } else if (type == QLatin1String("spectate_feed")) {
        m_watch->onFeed(text(message, "match"),
                        QByteArray::fromBase64(text(message, "data").toLatin1()));
    } else if (m_watch->onEnd(message, !m_pendingStartLine.isEmpty())) {
        parkGame(tr("The watched match ended before it got going"));
    }
}
