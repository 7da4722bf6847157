// Starting a watch in the match runtime, the player's own feed, a lobby's runtime and the code
// preparation.
#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/solo_play.h"
#include "launcher/rodado/watch_session.h"

namespace {

// An id the catalog does not know is used as the name itself, so the texts below have something to
// show for it.
QString gameName(const QString& gameId) {
    const GameInfo* game = GameCatalog::instance().find(gameId);
    if (!game) {
        return gameId;
    }
    return game->shortTitle.isEmpty() ? game->title : game->shortTitle;
}

} // namespace

qsizetype MatchController::feedBacklogBytes(const QString& match) const {
    return m_watch->backlogBytes(match);
}

// Starts the next queued watch, but only from Idle, so that it cannot take the runtime from a
// match or another watch. Calling it at any other time does nothing.
void MatchController::watchMatch() {
    if (m_watch->isWatching() || !m_watch->hasQueued() || m_phase != Idle) {
        return;
    }
    QByteArray backlog;
    // The request leaves the queue before the game is opened. If a later step fails it is not put
    // back, so a watch that cannot start does not block the ones behind it.
    const QJsonObject request = m_watch->takeNext(&backlog);
    const auto spectate = protocol::fromJson<protocol::Spectate>(request);
    QString error;
    if (!openGame(spectate.game, &error)) {
        log(tr("Cannot watch the lobby's match: %1").arg(error));
        return;
    }
    // Begins the session before the start line is built, because watchStartLine asks m_watch for
    // its feed address.
    if (!m_watch->begin(request, backlog, &error)) {
        log(error);
        return;
    }
    m_finishText = tr("Done watching");
    QString line;
    if (watchStartLine(request, &line, &error)) {
        m_pendingStartLine = line;
    } else {
        // A watch the game cannot be told about ends before it begins.
        log(error);
        m_pendingStartLine.clear();
    }
    setPhase(Watching, tr("Watching %1 vs %2: the match is being set up...")
                           .arg(spectate.p1Name, spectate.p2Name));
    // The phase is already Watching here, so a watch without a start line is ended by parking the
    // game, as stopWatching does, and not by a bare return.
    if (line.isEmpty()) {
        parkGame(tr("The watched match ended before it got going"));
        return;
    }
    m_watch->armStart();
    deliverHeldStartLine();
    emit gameShown();
}

void MatchController::stopWatching() {
    // The queue goes first and in any phase, so a watchMatch call after the parking finds nothing
    // more to start.
    m_watch->clearQueue();
    if (m_phase == Watching) {
        parkGame(tr("Stopped watching"));
    }
}

// Replaces any earlier feed with one for this match. It must run before matchStartLine, which
// reads the address from m_playerFeed. A link that cannot listen is logged and dropped, and the
// caller is not told.
void MatchController::openPlayerFeed(const protocol::MatchGo& go) {
    closeFeed();
    if (!go.feed) {
        return;
    }
    auto* link = new FeedLink(FeedLink::PlayerSide, this);
    QString error;
    if (!link->listen(&error)) {
        log(error);
        delete link;
        return;
    }
    // The match id is captured by value, since packets arrive long after the reference go may be
    // gone.
    connect(link, &FeedLink::outgoing, this,
            [this, match = go.match](const QByteArray& packet) { sendFeed(match, packet); });
    m_playerFeed = link;
}

// On failure m_lobbyRuntime keeps the runtime it had.
bool MatchController::useGame(const QString& gameId, QString* error) {
    GameProcess* runtime = openGame(gameId, error);
    if (!runtime) {
        return false;
    }
    m_lobbyRuntime = runtime;
    return true;
}

// Returns true while a preparation is under way or was just started, false when nothing needs one.
// A filled queue means prepareGames is already at work, so a second call must not start it again.
bool MatchController::checkNewExecutables() {
    if (!m_prepareQueue.isEmpty()) {
        return true;
    }
    for (const GameInfo& game : GameCatalog::instance().games) {
        // A game in use is skipped even if its code is stale; a later call can pick it up.
        const bool inUse = (m_matchRuntime && m_matchRuntime->isRunning() &&
                            m_matchRuntime->gameId() == game.id) ||
                           (m_solo->runtime() && m_solo->runtime()->gameId() == game.id);
        if (!inUse && gameCodeStale(settings::gameExe(game.id))) {
            m_prepareQueue.append(game.id);
        }
    }
    if (m_prepareQueue.isEmpty()) {
        return false;
    }
    // Fixed before the first game starts, because the queue shrinks while the "2 of 3" texts still
    // need the full count.
    m_prepareTotal = int(m_prepareQueue.size());
    m_prepareFailures.clear();
    log(tr("New executables: building the code again for %1")
            .arg(m_prepareQueue.join(QStringLiteral(", "))));
    prepareGames();
    return true;
}

// Prepares one game at a time. The loop goes round only when a start fails; once a process runs,
// the method returns and onPrepareFinished calls it again. The running game stays first in the
// queue until its process exits, which checkPrepared and onPrepareFinished both rely on.
void MatchController::prepareGames() {
    while (!m_prepareQueue.isEmpty()) {
        const QString id = m_prepareQueue.first();
        auto* runtime = new GameProcess(id, 1, this);
        runtime->extraArguments() = {QStringLiteral("--prepare")};
        watchProcess(runtime, QStringLiteral("preparing"));
        QString error;
        if (runtime->start(settings::gameExe(id), &error, false)) {
            connect(runtime, &GameProcess::exited, this,
                    [this, runtime, id](int exitCode, bool crashed) {
                        onPrepareFinished(runtime, id, exitCode, crashed);
                    });
            // With 3 games in total and 2 still queued, this shows 3 - 2 + 1, so "2 of 3".
            emit codePrepChanged(tr("Preparing %1 for this version (%2 of %3), its window shows "
                                    "how far it is: it can be played once that is done.")
                                     .arg(gameName(id))
                                     .arg(m_prepareTotal - m_prepareQueue.size() + 1)
                                     .arg(m_prepareTotal),
                                 false);
            return;
        }
        log(tr("Preparing %1: %2").arg(gameName(id), error));
        delete runtime;
        m_prepareFailures.append(gameName(id));
        m_prepareQueue.removeFirst();
    }
    // Reached only with an empty queue. The flag is true for this closing text and false for the
    // progress text above.
    emit codePrepChanged(m_prepareFailures.isEmpty()
                             ? tr("The games are ready for this version.")
                             : tr("Preparing %1 did not finish: it is done on its next start.")
                                   .arg(m_prepareFailures.join(QStringLiteral(", "))),
                         true);
    emit gameStatusChanged(gameStatusText());
}

void MatchController::onPrepareFinished(GameProcess* runtime, const QString& id, int exitCode,
                                        bool crashed) {
    // Deleted later because this runs inside the runtime's own exited signal.
    runtime->deleteLater();
    // An exit that does not belong to the head of the queue must not remove another game's entry.
    if (m_prepareQueue.isEmpty() || m_prepareQueue.first() != id) {
        return;
    }
    m_prepareQueue.removeFirst();
    // A crash counts as a failure even with exit code 0. The game leaves the queue either way, so
    // one failure does not hold up the rest.
    if (exitCode != 0 || crashed) {
        log(tr("Preparing %1 did not finish (exit code %2): its next start does it")
                .arg(gameName(id))
                .arg(exitCode));
        m_prepareFailures.append(gameName(id));
    } else {
        log(tr("%1 is ready for this version").arg(gameName(id)));
    }
    prepareGames();
}

// Only games still in the queue are refused. One whose preparation failed has left it and may be
// started. The error pointer may be null.
bool MatchController::checkPrepared(const QString& gameId, QString* error) {
    if (!m_prepareQueue.contains(gameId)) {
        return true;
    }
    if (error) {
        *error = m_prepareQueue.first() == gameId
                     ? tr("%1 is being prepared for this version (its window shows how far it "
                          "is): it can be played once that is done.")
                           .arg(gameName(gameId))
                     : tr("%1 is prepared for this version next, after %2: it can be played once "
                          "that is done.")
                           .arg(gameName(gameId), gameName(m_prepareQueue.first()));
    }
    return false;
}
