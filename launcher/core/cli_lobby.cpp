// The command line's lobby roles: the host creates the lobby (and writes its code to a file),
// join and watch find it by name or by that code; players ready for each match, leave after
// their matches or during the first one, and raters rate the king-of-the-hill wins they saw.
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/settings.h"
#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"

namespace {

constexpr int LOBBY_POLL_MS = 1000;
constexpr int LOBBY_ROUNDS = 3;
const QString DEFAULT_LOBBY_NAME = QStringLiteral("e2e lobby");
const QString DEFAULT_LOBBY_MODE = QStringLiteral("quorl");

// Host and seekers both take the name from here, so runs without a configured name still meet in
// the same lobby.
QString lobbyName(const LaunchOptions& options) {
    return options.lobbyName.isEmpty() ? DEFAULT_LOBBY_NAME : options.lobbyName;
}

} // namespace

// Starts the run's lobby role once after sign-in. The host sends a create request; every other
// role starts a poll that lasts until a lobby is found.
void MainWindow::cliStartLobby() {
    if (options.lobby.isEmpty() || cliLobbyStarted || server->state() != ServerClient::LoggedIn) {
        return;
    }
    cliLobbyStarted = true;
    showPage(pages::LOBBY);
    const QString name = lobbyName(options);
    const QString mode = options.mode.isEmpty() ? DEFAULT_LOBBY_MODE : options.mode;
    if (options.lobby != QLatin1String("host")) {
        launcherLog(QStringLiteral("cli: looking for lobby \"%1\"").arg(name));
        // Kept in a member because whichever path finds the lobby has to stop it. The first poll
        // comes one interval after the start.
        cliLobbyPoll = new QTimer(this);
        connect(cliLobbyPoll, &QTimer::timeout, this, [this] { cliPollLobby(); });
        cliLobbyPoll->start(LOBBY_POLL_MS);
        return;
    }
    launcherLog(QStringLiteral("cli: creating %1lobby \"%2\" for %3 %4")
                    .arg(options.koth ? QStringLiteral("King of the Hill ") : QString(), name,
                         currentGame, mode));
    protocol::LobbyCreate create;
    create.name = name;
    create.game = currentGame;
    create.mode = mode;
    create.rounds = LOBBY_ROUNDS;
    create.region = settings::region();
    create.character = options.character;
    create.deathTraps = settings::deathTraps();
    if (options.koth) {
        create.koth = true;
    }
    server->send(protocol::toJson(create));
}

// Looks for the lobby in one of two ways. Without a code file it asks for the game's list, and the
// answer returns through cliOnLobbyMessage to cliJoinListedLobby; with one it reads the code and
// joins directly.
void MainWindow::cliPollLobby() {
    if (options.lobbyCodeFile.isEmpty()) {
        server->send(protocol::toJson(protocol::LobbyList{currentGame}));
        return;
    }
    QFile file(options.lobbyCodeFile);
    // The file may not exist until the host has its lobby, so a failed open just waits for the
    // next tick.
    if (cliLobbyJoined || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QString code = QString::fromLatin1(file.readAll()).trimmed();
    // The host truncates the file before writing, so an empty read can mean the code is still on
    // its way.
    if (code.isEmpty()) {
        return;
    }
    cliLobbyJoined = true;
    cliLobbyPoll->stop();
    launcherLog(QStringLiteral("cli: %1 lobby %2 by its code")
                    .arg(options.lobby == QLatin1String("watch") ? QStringLiteral("watching")
                                                                 : QStringLiteral("joining"),
                         code));
    cliSendLobbyJoin(code);
}

void MainWindow::cliSendLobbyJoin(const QString& lobby) {
    protocol::LobbyJoin join;
    join.lobby = lobby;
    join.character = options.character;
    join.spectate = options.lobby == QLatin1String("watch");
    server->send(protocol::toJson(join));
}

// Lists lead to joining and lobby states drive everything after it; other message types are
// ignored.
void MainWindow::cliOnLobbyMessage(const QJsonObject& message) {
    const QString type = protocol::messageType(message);
    if (type == QLatin1String(protocol::Lobbies::TYPE)) {
        cliJoinListedLobby(message);
    } else if (type == QLatin1String(protocol::Lobby::TYPE)) {
        lastLobbyMessage = message;
        cliOnLobbyState(message);
    }
}

// Joins the first listed lobby that fits. A list asked for before the join can still arrive after
// it, and cliLobbyJoined keeps that one from joining again.
void MainWindow::cliJoinListedLobby(const QJsonObject& message) {
    if (options.lobby == QLatin1String("host") || cliLobbyJoined) {
        return;
    }
    const bool watch = options.lobby == QLatin1String("watch");
    const QString name = lobbyName(options);
    for (const protocol::LobbySummary& lobby :
         protocol::fromJson<protocol::Lobbies>(message).lobbies) {
        // A match in progress keeps players out, except in king-of-the-hill lobbies.
        if (lobby.name != name || !(watch || lobby.koth || lobby.state == QLatin1String("open"))) {
            continue;
        }
        cliLobbyJoined = true;
        // Null when a list arrives before any poll was started.
        if (cliLobbyPoll) {
            cliLobbyPoll->stop();
        }
        launcherLog(
            QStringLiteral("cli: %1 lobby %2")
                .arg(watch ? QStringLiteral("watching") : QStringLiteral("joining"), lobby.id));
        cliSendLobbyJoin(lobby.id);
        return;
    }
}

// Runs on each lobby state the server sends and takes whichever steps are due: code file, rating,
// match count, leaving, readiness. States repeat, so flags and counters keep a step from being
// taken twice. The order matters: a finished match has to be counted before the leave and ready
// steps compare that count.
void MainWindow::cliOnLobbyState(const QJsonObject& message) {
    const auto lobby = protocol::fromJson<protocol::Lobby>(message).lobby;
    const bool host = options.lobby == QLatin1String("host");
    if (host && !options.lobbyCodeFile.isEmpty() && !cliCodeWritten) {
        // Set before the attempt, so a failed write is reported once and not tried again.
        cliCodeWritten = true;
        QFile file(options.lobbyCodeFile);
        // Latin-1 gives one byte per character, so the byte count can be compared with the id's
        // length. The flush brings out errors that buffering would hide.
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             file.write(lobby.id.toLatin1()) == lobby.id.size() && file.flush();
        launcherLog(
            QStringLiteral("cli: lobby code %1 in %2").arg(lobby.id, options.lobbyCodeFile));
        // The code line alone would read as if the joiners could find it there.
        if (!written) {
            launcherLog(QStringLiteral("cli: cannot write the lobby code file %1: %2")
                            .arg(options.lobbyCodeFile, file.errorString()));
        }
    }

    const QString me = server->accountName();
    // Rated once per match, and only after this runtime has finished showing it.
    if (options.rate >= 1 && lobby.rating && lobby.rating->match != cliLastRatedMatch &&
        lobby.rating->raters.contains(me) && !lobby.rating->rated.contains(me) &&
        !MatchController::isMatchPhase(match->phase())) {
        // Remembered here because further states can arrive before the server lists this account
        // among those who rated.
        cliLastRatedMatch = lobby.rating->match;
        launcherLog(
            QStringLiteral("cli: rating %1's win %2").arg(lobby.rating->winner).arg(options.rate));
        server->send(protocol::toJson(protocol::LobbyRate{lobby.rating->match, options.rate}));
    }

    // Watchers may rate, as above, but never get ready, count matches or leave by themselves.
    if (options.lobby == QLatin1String("watch")) {
        return;
    }
    int players = 0;
    int ready = 0;
    bool amPlayer = false;
    bool amReady = false;
    for (const protocol::LobbyMember& member : lobby.members) {
        // Spectators count neither as players nor towards readiness, and an account listed as one
        // keeps amPlayer false.
        if (member.spectator) {
            continue;
        }
        ++players;
        ready += member.ready ? 1 : 0;
        if (member.name == me) {
            amPlayer = true;
            amReady = member.ready;
        }
    }

    if (lobby.state == QLatin1String("in_match")) {
        // Armed by the first in_match state of the first match only: cliLobbyInMatch is set just
        // below, and later matches find the count above zero.
        if (options.leaveLobbyInMatchSeconds > 0 && !cliLobbyInMatch && !cliLobbyLeft &&
            cliLobbyMatchesOver == 0) {
            QTimer::singleShot(options.leaveLobbyInMatchSeconds * 1000, this,
                               [this, id = lobby.id] { cliLeaveLobbyInMatch(id); });
        }
        cliLobbyInMatch = true;
        return;
    }
    // The first state that is no longer in_match ends the match; clearing the flag makes it count
    // once.
    if (cliLobbyInMatch) {
        cliLobbyInMatch = false;
        ++cliLobbyMatchesOver;
        launcherLog(QStringLiteral("cli: lobby match %1 of %2 over")
                        .arg(cliLobbyMatchesOver)
                        .arg(options.lobbyMatches));
    }
    // With lobbyMatches at 2, the state that ends the second match brings the count to 2 and
    // leaves at once.
    if (options.leaveLobby && cliLobbyMatchesOver >= options.lobbyMatches && !cliLobbyLeft) {
        cliLobbyLeft = true;
        launcherLog(QStringLiteral("cli: leaving lobby %1").arg(lobby.id));
        match->stopWatching();
        server->send(protocol::toJson(protocol::LobbyLeave{}));
        return;
    }
    // Readiness needs two players, a seat among them and matches still to play. The phase must be
    // Idle too, so a runtime still busy with the last match puts it off to a later state.
    if (cliLobbyLeft || players < 2 || !amPlayer || cliLobbyMatchesOver >= options.lobbyMatches ||
        match->phase() != MatchController::Idle) {
        return;
    }
    // cliLastReady holds the match count at which readiness was last sent. After the first match
    // the count goes from 0 to 1, differs again and allows one new request; the field has to start
    // at something other than 0.
    if (!amReady && cliLastReady != cliLobbyMatchesOver) {
        cliLastReady = cliLobbyMatchesOver;
        launcherLog(QStringLiteral("cli: ready in lobby %1").arg(lobby.id));
        protocol::LobbyReady request;
        request.ready = true;
        request.delay = settings::delay();
        request.relay = settings::hideIp();
        request.hideAlways = settings::hideIpAlways();
        server->send(protocol::toJson(request));
    }
    // Only logs; no request is sent. The counter runs one ahead until the match is over, so
    // repeated all-ready states add no second line.
    if (host && ready == players && cliHostCountdowns == cliLobbyMatchesOver) {
        ++cliHostCountdowns;
        launcherLog(QStringLiteral("cli: both ready, the lobby's match %1 counts down")
                        .arg(cliHostCountdowns));
    }
}

// Runs from the timer, by which time the lobby may have been left or no match may be on; either
// way it does nothing.
void MainWindow::cliLeaveLobbyInMatch(const QString& lobbyId) {
    if (cliLobbyLeft || !cliLobbyInMatch) {
        return;
    }
    cliLobbyLeft = true;
    launcherLog(QStringLiteral("cli: leaving lobby %1 in its match").arg(lobbyId));
    match->stopWatching();
    server->send(protocol::toJson(protocol::LobbyLeave{}));
}
