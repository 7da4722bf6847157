// The controller's phases, the search and the set-up of a found match.
#include "launcher/rodado/match_controller.h"

#include <QEventLoop>
#include <QJsonArray>

#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/game_files_hash.h"
#include "launcher/rodado/match_route.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/solo_play.h"
#include "launcher/rodado/watch_session.h"

namespace {

constexpr int SEARCH_HELLO_MS = 3000;
constexpr int TICK_HELLO_MS = 2000;
constexpr int SHUTDOWN_WAIT_MS = 2500;

} // namespace

// The helpers are children of the controller, so Qt deletes them with it. They report through
// signals, and the handlers connected here turn those into phases.
MatchController::MatchController(ServerClient* server, QObject* parent)
    : QObject(parent), m_server(server), m_route(new MatchRoute(server, this)),
      m_watch(new WatchSession(this)), m_solo(new SoloPlay(this)) {
    for (const char* gameId : {"tqb", "tqn", "tqko"}) {
        startHashingGameFiles(QString::fromLatin1(gameId));
    }
    if (m_server) {
        connect(m_server, &ServerClient::message, this, &MatchController::onServerMessage);
        connect(m_server, &ServerClient::loggedIn, this, &MatchController::onLoggedIn);
        connect(m_server, &ServerClient::stateChanged, this,
                [this](ServerClient::State state) { onServerStateChanged(int(state)); });
    }
    connect(m_route, &MatchRoute::routeReady, this, &MatchController::onRouteReady);
    connect(m_route, &MatchRoute::connecting, this,
            [this](const QString& text) { setPhase(Connecting, text); });
    connect(m_route, &MatchRoute::failed, this, &MatchController::declineMatch);
    connect(m_route, &MatchRoute::logLine, this, &MatchController::log);

    m_resultTimer.setSingleShot(true);
    m_startTimer.setSingleShot(true);
    m_finishTimer.setSingleShot(true);
    setTiming(m_timing);
    // The phase may have moved on before the timer fires, so only a controller that is still
    // reporting ends the match.
    connect(&m_resultTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Reporting) {
            onMatchOver();
        }
    });
    connect(&m_searchTickTimer, &QTimer::timeout, this, &MatchController::onSearchTick);
    connect(&m_finishTimer, &QTimer::timeout, this, &MatchController::onFinishTimer);
    connect(&m_startTimer, &QTimer::timeout, this, &MatchController::onStartTimeout);
    m_soloStartTimer.setSingleShot(true);
    connect(&m_soloStartTimer, &QTimer::timeout, this, &MatchController::finishSoloStart);
    connect(m_solo, &SoloPlay::logLine, this, &MatchController::log);
    connect(m_solo, &SoloPlay::created, this, &MatchController::watchProcess);
    connect(m_solo, &SoloPlay::closed, this, &MatchController::onSoloClosed);
    connect(m_solo, &SoloPlay::localStatusChanged, this,
            [this] { emit gameStatusChanged(gameStatusText()); });
    connect(m_solo, &SoloPlay::localTestProgress, this,
            [this](const QString& text) { setPhase(LocalTest, text); });
    // The local test handlers check the phase because a signal that arrives after the test was
    // left would otherwise end whatever runs now.
    connect(m_solo, &SoloPlay::localTestFailed, this, [this](const QString& text) {
        if (m_phase == LocalTest) {
            endLocalTest(text);
        }
    });
    connect(m_solo, &SoloPlay::localTestTimedOut, this, [this] {
        if (m_phase == LocalTest) {
            endLocalTest(
                tr("Local test: no result within %1 s.").arg(m_solo->localTestLimitSeconds()));
        }
    });
    connect(m_solo, &SoloPlay::localTestExited, this, [this] {
        if (m_phase == LocalTest) {
            setPhase(Idle, tr("Local test finished"));
        }
    });
    connect(m_watch, &WatchSession::logLine, this, &MatchController::log);
    connect(m_watch, &WatchSession::began, this, [this](const QString& text) {
        m_playedMatch = true;
        m_lastMatchLabel.clear();
        setPhase(Watching, text);
        emit gameShown();
    });
    connect(m_watch, &WatchSession::finished, this, [this](const QString& text) {
        if (m_phase == Watching) {
            parkGame(text);
        }
    });
}

MatchController::~MatchController() = default;

// Parses m_found anew on each call. Once m_found is cleared the record is all defaults, so values
// needed later must be read first.
protocol::MatchFound MatchController::foundRecord() const {
    return protocol::fromJson<protocol::MatchFound>(m_found);
}

protocol::MatchGo MatchController::goRecord() const {
    return protocol::fromJson<protocol::MatchGo>(m_go);
}

protocol::Series MatchController::seriesRecord() const {
    return protocol::fromJson<protocol::Series>(m_series);
}

void MatchController::setTiming(const Timing& timing) {
    m_timing = timing;
    m_resultTimer.setInterval(timing.resultMs);
    m_searchTickTimer.setInterval(timing.searchTickMs);
    m_finishTimer.setInterval(timing.finishMs);
    m_watch->setTiming(timing.watchStartMs, timing.watchEndMs);
}

void MatchController::setGamePort(int port) {
    m_route->setGamePort(port);
}

int MatchController::gamePort() const {
    return m_route->gamePort();
}

// Found does not count: a match still waiting to be accepted is not yet being set up or played.
bool MatchController::isMatchPhase(Phase phase) {
    switch (phase) {
    case Connecting:
    case Starting:
    case Playing:
    case Reporting:
    case Finishing:
    case Watching:
        return true;
    default:
        return false;
    }
}

GameProcess* MatchController::localRuntime(int n) const {
    return m_solo->localRuntime(n);
}

GameProcess* MatchController::soloRuntime() const {
    return m_solo->runtime();
}

bool MatchController::soloIsPractice() const {
    return m_solo->isPractice();
}

bool MatchController::soloIsVersus() const {
    return m_solo->isVersus();
}

bool MatchController::soloOnStandby() const {
    return m_solo->onStandby();
}

// Enters a phase, then runs what follows from it: games on standby, watching, practice during a
// search. m_search must be set before Searching is entered, as the practice game is chosen from
// it.
void MatchController::setPhase(Phase phase, const QString& text) {
    // Idle with a solo game still playing becomes Solo, and listeners get that value, not the one
    // asked for.
    m_phase = phase == Idle && m_solo->isPlaying() ? Solo : phase;
    m_phaseText = text;
    if (m_phase != Searching) {
        m_searchTickTimer.stop();
    }
    // A tunnel is closed outside the range Found to Finishing. The test relies on the order of the
    // Phase values, so a new one must be placed with care.
    if (m_route->hasTunnel() && (m_phase < Found || m_phase > Finishing)) {
        m_route->closeTunnel();
    }
    log(text);
    emit phaseChanged(m_phase, text);

    // Tests m_phase, not the argument: an Idle turned into Solo takes the other branch and does
    // not call watchMatch.
    if (m_phase == Idle) {
        seriesChoice();
        resumeStandby();
        watchMatch();
    } else {
        resumeStandby();
        if (m_phase == Searching) {
            m_practiceGame.clear();
            m_searchAgain = false;
            // Practice starts only when no solo game exists already. A failure is just logged, and
            // the search goes on.
            if (m_phase == Searching && !m_solo->runtime() && settings::practiceWhileWaiting()) {
                QString error;
                if (startSolo(m_search.game, &error, true, false)) {
                    markSoloForWait();
                } else {
                    log(tr("Practice while you wait: %1").arg(error));
                }
            }
        }
    }
    closeLeftLobbyGame();
    searchAgain();
    backToPractice();
}

// Makes the checks and opens the port before it sends the join, so a false return means nothing
// was sent. Solo is allowed so that a player can search during a solo game, and Searching so that
// a search can be sent again with other settings.
bool MatchController::joinQueue(const QueueRequest& request, QString* error) {
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (!m_server || m_server->state() != ServerClient::LoggedIn) {
        return fail(tr("Sign in first."));
    }
    if (m_phase != Idle && m_phase != Searching && m_phase != Solo) {
        return fail(tr("Busy: %1").arg(m_phaseText));
    }
    // With practice on, only the preparation is checked, because setPhase(Searching) starts the
    // game; otherwise the game is opened now. A solo game that exists already skips both.
    if (!m_solo->runtime()) {
        if (settings::practiceWhileWaiting()) {
            if (!checkPrepared(request.game, error)) {
                return false;
            }
        } else if (!openGame(request.game, error)) {
            return false;
        }
    }
    if (!m_route->bindGamePort(error)) {
        return false;
    }
    m_search = request;
    m_route->helloWithoutMatch(SEARCH_HELLO_MS);

    protocol::QueueJoin join;
    join.game = request.game;
    join.mode = request.mode;
    join.ranked = request.ranked;
    join.region = request.region;
    join.maxPing = request.maxPing;
    join.strict = request.strict;
    join.character = request.character;
    join.delay = request.delay;
    join.deathTraps = request.deathTraps;
    join.relay = settings::hideIp();
    join.hideAlways = settings::hideIpAlways();
    join.link = m_server->linkType();
    // A negative round trip is not passed on; the field keeps its initial value.
    if (const int rtt = serverRtt(); rtt >= 0) {
        join.serverRtt = rtt;
    }
    // Widening from an earlier search must not apply to this one.
    m_pingWiden.reset();
    m_server->send(protocol::toJson(join));
    m_searchClock.start();
    setPhase(Searching, tr("Searching for a %1 %2 opponent...")
                            .arg(request.ranked ? tr("ranked") : tr("Plemo"), request.mode));
    m_searchTickTimer.start();
    return true;
}

// The entry phase is kept in a local because declineMatch already moves on to Idle or Solo. Games
// opened for the wait are closed after that.
void MatchController::leaveQueue() {
    const Phase entry = m_phase;
    if (entry == Found || entry == Connecting) {
        declineMatch();
    } else if (entry == Searching) {
        if (m_server) {
            m_server->send(protocol::toJson(protocol::QueueLeave{}));
        }
        m_route->release();
    } else {
        return;
    }
    if (m_solo->openedForWait() && m_solo->isPractice()) {
        closeSoloGame(tr("Search cancelled: practice closed"));
    }
    if (m_matchRuntime && m_matchRuntime != m_lobbyRuntime.data() && m_matchRuntime->isRunning()) {
        closeMatchGame(tr("Search cancelled: the match's game closed"));
    }
    m_solo->setOpenedForWait(false);
    // This comes after the closing, since a practice game still playing would turn Idle into Solo.
    // The decline path has set its phase already.
    if (entry == Searching) {
        setPhase(Idle, tr("Search cancelled"));
    }
}

void MatchController::onSearchTick() {
    if (m_phase != Searching || !m_server || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    m_route->keepServerContact(TICK_HELLO_MS);
}

// Gives the ping limit the search has widened to, or 0 while the chosen limit still holds. With
// maxPing 80, after 10, every 5, step 20 and cap 150 it is 0 at 9 s, 100 at 10 s, 120 at 17 s and
// 150 from 25 s on.
int MatchController::pingWidening() const {
    if (m_phase != Searching || !m_pingWiden || m_search.maxPing <= 0 || !m_searchClock.isValid()) {
        return 0;
    }
    const double t = double(m_searchClock.elapsed()) / 1000.0 - m_pingWiden->after;
    if (t < 0) {
        return 0;
    }
    const double every = std::max(1.0, m_pingWiden->every);
    const int step = m_pingWiden->step;
    const int cap = m_pingWiden->cap;
    const int widened = std::min(m_search.maxPing + step * (int(t / every) + 1), cap);
    return widened > m_search.maxPing ? widened : 0;
}

qint64 MatchController::searchSeconds() const {
    return m_searchClock.isValid() ? m_searchClock.elapsed() / 1000 : 0;
}

int MatchController::serverRtt() const {
    return m_route->serverRttMs();
}

// A practice game is closed, while another solo game is put on standby. The match's game then
// opens before the accept goes out, so the server gets no yes for a game that failed to open.
void MatchController::acceptMatch() {
    if (m_phase != Found) {
        return;
    }
    bool practiceClosed = false;
    if (m_solo->isPlaying()) {
        if (m_solo->isPractice()) {
            closeSoloGame(tr("Practice closed: the match's game starts"));
            practiceClosed = true;
        } else {
            m_solo->setStandby();
        }
        QString error;
        if (!openMatchGame(foundRecord(), &error)) {
            log(error);
            // Wakes the solo game put on standby, as no match will follow.
            m_solo->thaw();
            declineMatch();
            return;
        }
        if (practiceClosed) {
            m_showWhenReady = true;
        }
    }
    m_server->send(protocol::toJson(protocol::MatchAccept{foundRecord().match}));
    setPhase(Connecting, tr("Accepted; waiting for the opponent..."));
}

void MatchController::declineMatch() {
    if (m_phase != Found && m_phase != Connecting) {
        return;
    }
    if (m_server) {
        // The match id has to be read before m_found is cleared.
        m_server->send(protocol::toJson(protocol::MatchDecline{foundRecord().match}));
    }
    m_found = {};
    m_route->release();
    setPhase(Idle, tr("Match declined"));
}

// Tries now and then up to tries more times, portRetryMs apart: 2 means three attempts in all. The
// action may run before this returns or only after some retries.
void MatchController::runWhenGamePortBound(const std::function<void()>& action, int tries) {
    QString error;
    if (m_route->bindGamePort(&error)) {
        action();
        return;
    }
    if (tries > 0) {
        const QString match = foundRecord().match;
        QTimer::singleShot(m_timing.portRetryMs, this, [this, action, tries, match] {
            // Drops the retry when the match has been declined or replaced meanwhile.
            if (foundRecord().match == match) {
                runWhenGamePortBound(action, tries - 1);
            }
        });
        return;
    }
    log(error);
    // declineMatch acts only in Found or Connecting. Setting the member directly gets past that
    // check without setPhase's side effects and signal.
    m_phase = Found;
    declineMatch();
}

// m_found must hold this message already, because opponentLabel reads the name from there. Found
// waits for acceptMatch, while series and lobby matches go straight to Connecting.
void MatchController::onMatchFound(const QJsonObject& message, const QString& match) {
    const auto found = protocol::fromJson<protocol::MatchFound>(message);
    m_route->open(match);
    if (found.acceptRequired) {
        setPhase(Found, tr("Match found"));
    } else if (!found.series.isEmpty()) {
        setPhase(Connecting, tr("Next match: connecting to %1...").arg(opponentLabel()));
    } else {
        setPhase(Connecting, tr("Lobby match: connecting to %1...").arg(opponentLabel()));
    }
    emit matchFound(message);
}

void MatchController::onRouteReady(bool ok, int rttMs, const QString& remote, const QString& via) {
    // A route result can come in after the match was declined or lost.
    if (m_found.isEmpty()) {
        return;
    }
    protocol::PingReport report;
    report.match = foundRecord().match;
    report.ok = ok;
    report.rttMs = rttMs;
    if (ok) {
        report.remote = remote;
        report.via = via;
    }
    m_server->send(protocol::toJson(report));
    if (ok) {
        const QString words = via == QLatin1String("tunnel") ? tr("through the server's connection")
                              : via == QLatin1String("relay") ? tr("through the server")
                                                              : tr("directly");
        log(tr("Connected to %1 %2, %3 ms").arg(opponentLabel(), words).arg(rttMs));
    } else {
        log(tr("Could not reach %1 this way").arg(opponentLabel()));
    }
}

QString MatchController::opponentLabel() const {
    const QString name = foundRecord().opponent.name;
    return name.isEmpty() ? tr("opponent") : name;
}

// Leaves the process time to close after stop(). With runtime as the timer's context, nothing
// happens if it is deleted sooner.
void MatchController::scheduleDelete(GameProcess* runtime) {
    QTimer::singleShot(m_timing.closeDeleteMs, runtime, &QObject::deleteLater);
}

// Detaches the game before stopping it: with m_matchRuntime null and the signals disconnected, its
// exit is not taken for the end of a match.
void MatchController::closeMatchGame(const QString& text) {
    if (!m_matchRuntime) {
        return;
    }
    GameProcess* runtime = m_matchRuntime;
    // A frozen process cannot react to stop(), so it is thawed first. The thaw needs the window
    // list, which is therefore cleared only afterwards.
    if (m_matchFrozen) {
        thawProcessTree(runtime->processId(), m_matchWindows);
    }
    m_matchFrozen = false;
    m_matchWindows.clear();
    m_matchRuntime = nullptr;
    runtime->disconnect(this);
    runtime->stop();
    scheduleDelete(runtime);
    log(text);
    emit gameStatusChanged(gameStatusText());
}

void MatchController::closeSoloGame(const QString& text) {
    // Taking the runtime makes m_solo let go of it before it is stopped. With none there, nothing
    // is logged or signalled.
    GameProcess* runtime = m_solo->take();
    if (!runtime) {
        return;
    }
    runtime->disconnect(this);
    runtime->stop();
    scheduleDelete(runtime);
    log(text);
    emit gameStatusChanged(gameStatusText());
}

void MatchController::forgetMatchGame() {
    m_lobbyRuntime = nullptr;
    m_lobbyLeft = true;
    closeLeftLobbyGame();
}

void MatchController::onServerStateChanged(int state) {
    // Only a search or a match not yet started is given up; one already starting or playing is
    // left alone here. No decline is sent, as the connection is gone.
    if (state != ServerClient::Offline ||
        (m_phase != Searching && m_phase != Found && m_phase != Connecting)) {
        return;
    }
    m_route->release();
    m_found = {};
    setPhase(Idle, tr("Lost the server connection"));
}

// Stops first what could still start a game or write files, then wakes frozen games so that they
// can react to stop(), and only then waits for exits.
void MatchController::shutdown() {
    m_soloStart.reset();
    m_soloStartTimer.stop();
    stopHashingGameFiles();
    m_prepareQueue.clear();
    stopLocalTest();
    if (m_phase == Searching) {
        leaveQueue();
    }
    m_solo->thaw();
    if (m_matchRuntime && m_matchFrozen) {
        m_matchFrozen = false;
        thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
        m_matchWindows.clear();
    }
    // Waits for the runtimes still running to exit, up to the deadline; the rest are killed.
    QList<QPointer<GameProcess>> runtimes;
    QEventLoop wait;
    int running = 0;
    for (GameProcess* runtime : findChildren<GameProcess*>()) {
        // Kept as QPointer, because a deletion scheduled earlier can run inside the wait loop.
        runtimes.append(runtime);
        if (runtime->isRunning()) {
            ++running;
            // Connected before stop() so that a quick exit is not missed. With wait as context,
            // the connection ends when this call returns.
            connect(runtime, &GameProcess::exited, &wait, [&running, &wait] {
                if (--running == 0) {
                    wait.quit();
                }
            });
            runtime->stop();
        }
    }
    if (running > 0) {
        QTimer::singleShot(SHUTDOWN_WAIT_MS, &wait, &QEventLoop::quit);
        wait.exec();
    }
    for (const QPointer<GameProcess>& runtime : std::as_const(runtimes)) {
        if (runtime) {
            runtime->kill();
        }
    }
}
