// The controller's phases, the search and the set-up of a found match.
#include "launcher/rodado/match_controller.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>

#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/game_files_hash.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/udp_rendezvous.h"

namespace {

constexpr int SEARCH_HELLO_MS = 3000;
constexpr int TICK_HELLO_MS = 2000;
constexpr int FOUND_HELLO_MS = 4000;
constexpr int SHUTDOWN_WAIT_MS = 2500;

} // namespace

MatchController::MatchController(ServerClient* server, QObject* parent)
    : QObject(parent), m_server(server), m_rendezvous(new UdpRendezvous(this)) {
    for (const char* gameId : {"tqb", "tqn", "tqko"}) {
        startHashingGameFiles(QString::fromLatin1(gameId));
    }
    if (m_server) {
        connect(m_server, &ServerClient::message, this, &MatchController::onServerMessage);
        connect(m_server, &ServerClient::loggedIn, this, &MatchController::onLoggedIn);
        connect(m_server, &ServerClient::stateChanged, this,
                [this](ServerClient::State state) { onServerStateChanged(int(state)); });
    }
    connect(m_rendezvous, &UdpRendezvous::punchDone, this, &MatchController::onPunchDone);
    connect(m_rendezvous, &UdpRendezvous::helloAcked, this, &MatchController::onUdpHelloAcked);
    connect(m_rendezvous, &UdpRendezvous::helloTimedOut, this,
            &MatchController::onUdpHelloTimedOut);

    m_resultTimer.setSingleShot(true);
    m_startTimer.setSingleShot(true);
    m_finishTimer.setSingleShot(true);
    m_watchStartTimer.setSingleShot(true);
    m_watchEndTimer.setSingleShot(true);
    m_localTestTimer.setSingleShot(true);
    setTiming(m_timing);
    connect(&m_resultTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Reporting) {
            onMatchOver();
        }
    });
    connect(&m_searchTickTimer, &QTimer::timeout, this, &MatchController::onSearchTick);
    connect(&m_finishTimer, &QTimer::timeout, this, &MatchController::onFinishTimer);
    connect(&m_startTimer, &QTimer::timeout, this, &MatchController::onStartTimeout);
    connect(&m_localTestTimer, &QTimer::timeout, this, [this] {
        if (m_phase == LocalTest) {
            endLocalTest(
                tr("Local test: no result within %1 s.").arg(m_localTestTimer.interval() / 1000));
        }
    });
    connect(&m_watchStartTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Watching) {
            parkGame(tr("The watched match never came through"));
        }
    });
    connect(&m_watchEndTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Watching && !m_watchBegan) {
            parkGame(tr("The watched match ended before it got going"));
        }
    });
}

MatchController::~MatchController() = default;

void MatchController::setTiming(const Timing& timing) {
    m_timing = timing;
    m_resultTimer.setInterval(timing.resultMs);
    m_searchTickTimer.setInterval(timing.searchTickMs);
    m_finishTimer.setInterval(timing.finishMs);
    m_watchStartTimer.setInterval(timing.watchStartMs);
    m_watchEndTimer.setInterval(timing.watchEndMs);
}

int MatchController::gamePort() const {
    return m_gamePortOverride > 0 ? m_gamePortOverride : settings::gamePort();
}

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
    return n == 1 || n == 2 ? m_localRuntimes[n - 1] : nullptr;
}

void MatchController::setPhase(Phase phase, const QString& text) {
    m_phase = phase == Idle && m_soloRuntime && !m_standby ? Solo : phase;
    m_phaseText = text;
    if (m_phase != Searching) {
        m_searchTickTimer.stop();
    }
    if (m_tunnel && (m_phase < Found || m_phase > Finishing)) {
        closeTunnel();
    }
    log(text);
    emit phaseChanged(m_phase, text);

    if (m_phase == Idle) {
        seriesChoice();
        resumeStandby();
        watchMatch();
    } else {
        resumeStandby();
        if (m_phase == Searching) {
            m_practiceGame.clear();
            m_searchAgain = false;
            if (m_phase == Searching && !m_soloRuntime && settings::practiceWhileWaiting()) {
                QString error;
                if (startSolo(m_search.game, &error, true, false)) {
                    m_practiceForWait = true;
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
    if (!m_soloRuntime) {
        if (settings::practiceWhileWaiting()) {
            if (!checkPrepared(request.game, error)) {
                return false;
            }
        } else if (!openGame(request.game, error)) {
            return false;
        }
    }
    if (!bindGamePort(error)) {
        return false;
    }
    m_search = request;
    startHelloWithoutMatch(SEARCH_HELLO_MS);

    QJsonObject join{
        {QStringLiteral("type"), QStringLiteral("queue_join")},
        {QStringLiteral("game"), request.game},
        {QStringLiteral("mode"), request.mode},
        {QStringLiteral("ranked"), request.ranked},
        {QStringLiteral("region"), request.region},
        {QStringLiteral("max_ping"), request.maxPing},
        {QStringLiteral("strict"), request.strict},
        {QStringLiteral("character"), request.character},
        {QStringLiteral("delay"), request.delay},
        {QStringLiteral("death_traps"), request.deathTraps},
        {QStringLiteral("relay"), settings::hideIp()},
        {QStringLiteral("hide_always"), settings::hideIpAlways()},
        {QStringLiteral("link"), m_server->linkType()},
    };
    const int rtt = serverRtt();
    if (rtt >= 0) {
        join.insert(QStringLiteral("server_rtt"), rtt);
    }
    m_pingWiden = {};
    m_server->send(join);
    m_searchClock.start();
    setPhase(Searching, tr("Searching for a %1 %2 opponent...")
                            .arg(request.ranked ? tr("ranked") : tr("Plemo"), request.mode));
    m_searchTickTimer.start();
    return true;
}

void MatchController::startHelloWithoutMatch(int timeoutMs) {
    m_rendezvous->startHello(m_server->peerAddress(), m_server->udpPort(), m_server->udpToken(),
                             QString(), localEndpoint(), timeoutMs);
}

void MatchController::leaveQueue() {
    const Phase entry = m_phase;
    if (entry == Found || entry == Connecting) {
        declineMatch();
    } else if (entry == Searching) {
        if (m_server) {
            m_server->send({{QStringLiteral("type"), QStringLiteral("queue_leave")}});
        }
        m_rendezvous->release();
    } else {
        return;
    }
    if (m_practiceForWait && m_soloRuntime && m_practice) {
        closeSoloGame(tr("Search cancelled: practice closed"));
    }
    if (m_matchRuntime && m_matchRuntime != m_lobbyRuntime.data() && m_matchRuntime->isRunning()) {
        closeMatchGame(tr("Search cancelled: the match's game closed"));
    }
    m_practiceForWait = false;
    if (entry == Searching) {
        setPhase(Idle, tr("Search cancelled"));
    }
}

void MatchController::onSearchTick() {
    if (m_phase != Searching || !m_server || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    if (!m_rendezvous->isBound()) {
        bindGamePort(nullptr);
    }
    if (m_rendezvous->isBound()) {
        startHelloWithoutMatch(TICK_HELLO_MS);
    }
}

int MatchController::pingWidening() const {
    if (m_phase != Searching || m_pingWiden.isEmpty() || m_search.maxPing <= 0 ||
        !m_searchClock.isValid()) {
        return 0;
    }
    const double t = double(m_searchClock.elapsed()) / 1000.0 -
                     m_pingWiden.value(QLatin1String("after")).toDouble(30.0);
    if (t < 0) {
        return 0;
    }
    const double every = std::max(1.0, m_pingWiden.value(QLatin1String("every")).toDouble(15.0));
    const int step = m_pingWiden.value(QLatin1String("step")).toInt(25);
    const int cap = m_pingWiden.value(QLatin1String("cap")).toInt(250);
    const int widened = std::min(m_search.maxPing + step * (int(t / every) + 1), cap);
    return widened > m_search.maxPing ? widened : 0;
}

qint64 MatchController::searchSeconds() const {
    return m_searchClock.isValid() ? m_searchClock.elapsed() / 1000 : 0;
}

int MatchController::serverRtt() const {
    const int udp = m_rendezvous->serverRttMs();
    if (udp >= 0) {
        return udp;
    }
    return m_server ? m_server->rttMs() : -1;
}

void MatchController::acceptMatch() {
    if (m_phase != Found) {
        return;
    }
    bool practiceClosed = false;
    if (m_soloRuntime && !m_standby) {
        if (m_practice) {
            closeSoloGame(tr("Practice closed: the match's game starts"));
            practiceClosed = true;
        } else {
            setStandby();
        }
        QString error;
        if (!openMatchGame(m_found, &error)) {
            log(error);
            thawSolo();
            declineMatch();
            return;
        }
        if (practiceClosed) {
            m_showWhenReady = true;
        }
    }
    m_server->send({{QStringLiteral("type"), QStringLiteral("match_accept")},
                    {QStringLiteral("match"), m_found.value(QLatin1String("match")).toString()}});
    setPhase(Connecting, tr("Accepted; waiting for the opponent..."));
}

void MatchController::declineMatch() {
    if (m_phase != Found && m_phase != Connecting) {
        return;
    }
    if (m_server) {
        m_server->send(
            {{QStringLiteral("type"), QStringLiteral("match_decline")},
             {QStringLiteral("match"), m_found.value(QLatin1String("match")).toString()}});
    }
    m_found = {};
    m_rendezvous->release();
    setPhase(Idle, tr("Match declined"));
}

bool MatchController::bindGamePort(QString* error) {
    const QHostAddress address = settings::udpLoopback() ? QHostAddress(QHostAddress::LocalHost)
                                                         : QHostAddress(QHostAddress::AnyIPv4);
    return m_rendezvous->bind(quint16(gamePort()), address, error);
}

void MatchController::runWhenGamePortBound(const std::function<void()>& action, int tries) {
    QString error;
    if (bindGamePort(&error)) {
        action();
        return;
    }
    if (tries > 0) {
        const QString match = m_found.value(QLatin1String("match")).toString();
        QTimer::singleShot(m_timing.portRetryMs, this, [this, action, tries, match] {
            if (m_found.value(QLatin1String("match")).toString() == match) {
                runWhenGamePortBound(action, tries - 1);
            }
        });
        return;
    }
    log(error);
    m_phase = Found;
    declineMatch();
}

void MatchController::onMatchFound(const QJsonObject& found, const QString& match) {
    if (m_udpFallback) {
        sendUdpTunnel(match);
    } else {
        m_rendezvous->startHello(m_server->peerAddress(), m_server->udpPort(), m_server->udpToken(),
                                 match, localEndpoint(), FOUND_HELLO_MS);
    }
    if (found.value(QLatin1String("accept_required")).toBool()) {
        setPhase(Found, tr("Match found"));
    } else if (found.contains(QLatin1String("series"))) {
        setPhase(Connecting, tr("Next match: connecting to %1...").arg(opponentLabel()));
    } else {
        setPhase(Connecting, tr("Lobby match: connecting to %1...").arg(opponentLabel()));
    }
    emit matchFound(found);
}

QString MatchController::opponentLabel() const {
    const QJsonObject opponent = m_found.value(QLatin1String("opponent")).toObject();
    if (opponent.isEmpty()) {
        return tr("opponent");
    }
    return opponent.value(QLatin1String("name")).toString();
}

void MatchController::scheduleDelete(GameProcess* runtime) {
    QTimer::singleShot(m_timing.closeDeleteMs, runtime, &QObject::deleteLater);
}

void MatchController::closeMatchGame(const QString& text) {
    if (!m_matchRuntime) {
        return;
    }
    GameProcess* runtime = m_matchRuntime;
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
    if (!m_soloRuntime) {
        return;
    }
    GameProcess* runtime = m_soloRuntime;
    if (m_standby) {
        thawProcessTree(runtime->processId(), m_standbyWindows);
    }
    m_standbyWindows.clear();
    m_soloRuntime = nullptr;
    m_practice = false;
    m_versus = false;
    m_standby = false;
    m_practiceForWait = false;
    runtime->disconnect(this);
    runtime->stop();
    scheduleDelete(runtime);
    log(text);
    emit gameStatusChanged(gameStatusText());
}

void MatchController::dropWatchFeed() {
    if (m_spectatorLink) {
        m_spectatorLink->deleteLater();
        m_spectatorLink = nullptr;
        m_watchedMatch.clear();
    }
}

void MatchController::forgetMatchGame() {
    m_lobbyRuntime = nullptr;
    m_lobbyLeft = true;
    closeLeftLobbyGame();
}

void MatchController::onServerStateChanged(int state) {
    if (state != ServerClient::Offline ||
        (m_phase != Searching && m_phase != Found && m_phase != Connecting)) {
        return;
    }
    m_rendezvous->release();
    m_found = {};
    setPhase(Idle, tr("Lost the server connection"));
}

void MatchController::shutdown() {
    stopHashingGameFiles();
    m_prepareQueue.clear();
    stopLocalTest();
    if (m_phase == Searching) {
        leaveQueue();
    }
    if (m_soloRuntime && m_standby) {
        m_standby = false;
        thawProcessTree(m_soloRuntime->processId(), m_standbyWindows);
        m_standbyWindows.clear();
    }
    if (m_matchRuntime && m_matchFrozen) {
        m_matchFrozen = false;
        thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
        m_matchWindows.clear();
    }
    QList<QPointer<GameProcess>> runtimes;
    for (GameProcess* runtime : findChildren<GameProcess*>()) {
        runtimes.append(runtime);
        if (runtime->isRunning()) {
            runtime->stop();
        }
    }
    const auto anyRunning = [&runtimes] {
        for (const QPointer<GameProcess>& runtime : std::as_const(runtimes)) {
            if (runtime && runtime->isRunning()) {
                return true;
            }
        }
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < SHUTDOWN_WAIT_MS && anyRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (const QPointer<GameProcess>& runtime : std::as_const(runtimes)) {
        if (runtime) {
            runtime->kill();
        }
    }
}
