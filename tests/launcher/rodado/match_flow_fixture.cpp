#include "tests/launcher/rodado/match_flow_fixture.h"

#include <QDir>
#include <QFile>
#include <QUdpSocket>

#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"

// Case-sensitive substring search that stops at the first hit; an empty log gives false.
bool Player::logged(const QString& text) const {
    for (const QString& line : log) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

int freeUdpPort() {
    QUdpSocket socket;
    // Port 0 lets the system choose a free port. The socket closes on return, so the number is
    // free but not reserved.
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

void MatchFlowTest::SetUp() {
    ensureQtApplication();
    // A failed ASSERT here leaves SetUp and skips the test body, but TearDown still runs, so
    // TearDown must cope with no players.
    ASSERT_TRUE(m_dir.isValid());
    // Must come before the setValue calls below, so that they write to the test's own temporary
    // file.
    settings::open(m_dir.filePath(QStringLiteral("brux-launcher.ini")));
    // The fake runtime stands in for the game: a program without a suffix beside its assets.
    const QString folder = m_dir.filePath(QStringLiteral("tqb"));
    QDir().mkpath(folder + QStringLiteral("/assets"));
    QFile xbe(folder + QStringLiteral("/assets/default.xbe"));
    ASSERT_TRUE(xbe.open(QIODevice::WriteOnly));
    xbe.write("XBEH");
    xbe.close();
    const QString exe = folder + QStringLiteral("/TQB");
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime"), exe));
    // Adds the owner's execute bit and keeps the permissions that came with the copy.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    settings::setValue(QStringLiteral("games/tqb/exe"), exe);
    settings::setValue(QStringLiteral("rodado/practice_while_waiting"), false);
    settings::setValue(QStringLiteral("rodado/search_again"), false);
    settings::setValue(QStringLiteral("dev/udp_loopback"), true);
    qputenv("FAKE_RUNTIME_NETPLAY", "1");
    // Runtimes inherit this, so both sides report the same outcome: side 1 wins 2-1, which is 1-2
    // as side 2 sees it.
    qputenv("FAKE_RUNTIME_RESULT", "winner=1 p1_rounds=2 p2_rounds=1");
    qputenv("FAKE_RUNTIME_BOOT_MS", "300");

    m_udp = std::make_unique<StandInUdp>();
    ASSERT_TRUE(m_udp->listen());
    m_server = std::make_unique<StandInServer>(StandInServer::Transport::Plain);
    ASSERT_TRUE(m_server->listen());
    m_server->setUdp(m_udp.get());

    // addPlayer hands these to each controller, so a test that needs other values must change
    // m_timing before adding players.
    m_timing.resultMs = 3000;
    m_timing.finishMs = 8000;
    m_timing.closeDeleteMs = 500;
    m_timing.feedCloseMs = 100;
}

void MatchFlowTest::TearDown() {
    // Every player has a controller here, because addPlayer uses EXPECT, which carries on after a
    // failure.
    for (Player& player : m_players) {
        player.match->shutdown();
    }
    // Inside a Player the controller is destroyed before the client it points to, since members go
    // in reverse order of declaration.
    m_players.clear();
    // Includes variables that only single tests set, so none reaches the next test in this
    // process. A new variable belongs in this list.
    for (const char* name : {"FAKE_RUNTIME_NETPLAY", "FAKE_RUNTIME_RESULT", "FAKE_RUNTIME_BOOT_MS",
                             "FAKE_RUNTIME_HANG", "FAKE_RUNTIME_DESYNC", "FAKE_RUNTIME_MATCH_EXIT",
                             "FAKE_RUNTIME_MATCH_CRASH", "FAKE_RUNTIME_PREPARE_MS",
                             "FAKE_RUNTIME_MATCH_MS", "FAKE_RUNTIME_HOLD"}) {
        qunsetenv(name);
    }
}

Player& MatchFlowTest::addPlayer(const QString& name) {
    // m_players is a std::list, so references to earlier players, and the record pointer below,
    // survive later additions.
    Player& player = m_players.emplace_back();
    player.name = name;
    player.gamePort = freeUdpPort();
    const QString password = QStringLiteral("pass-") + name;
    m_server->addAccount(name, password);
    player.client = std::make_unique<ServerClient>();
    player.client->connectTo(m_server->address(), QString());
    EXPECT_TRUE(waitUntil([&] { return player.client->state() == ServerClient::Rodado; }));
    player.client->login(name, password);
    EXPECT_TRUE(waitUntil([&] { return player.client->state() == ServerClient::LoggedIn; }));

    player.match = std::make_unique<MatchController>(player.client.get());
    player.match->setGamePort(player.gamePort);
    player.match->setTiming(m_timing);
    MatchController* match = player.match.get();
    Player* record = &player;
    QObject::connect(match, &MatchController::phaseChanged, match,
                     [record](MatchController::Phase phase, const QString& text) {
                         record->phases.append(phase);
                         record->phaseTexts.append(text);
                     });
    QObject::connect(match, &MatchController::gameStatusChanged, match,
                     [record](const QString& text) { record->gameStatus.append(text); });
    QObject::connect(match, &MatchController::logLine, match,
                     [record](const QString& text) { record->log.append(text); });
    QObject::connect(match, &MatchController::matchFound, match,
                     [this, record, match](const QJsonObject& found) {
                         record->found.append(found);
                         // A later game of a series is also announced here but needs no
                         // acceptance, hence the check for Found.
                         if (m_autoAccept && match->phase() == MatchController::Found) {
                             match->acceptMatch();
                         }
                     });
    QObject::connect(match, &MatchController::matchFinished, match,
                     [record](const QJsonObject& result) { record->finished.append(result); });
    QObject::connect(match, &MatchController::seriesChanged, match,
                     [record](const QJsonObject& series) { record->series.append(series); });
    QObject::connect(match, &MatchController::matchCancelled, match,
                     [record](const QString& reason, bool requeued) {
                         record->cancelled.append({reason, requeued});
                     });
    return player;
}

MatchController::QueueRequest MatchFlowTest::rankedRequest() const {
    MatchController::QueueRequest request;
    request.game = QStringLiteral("tqb");
    request.mode = QStringLiteral("versus");
    request.ranked = true;
    request.character = QStringLiteral("7");
    return request;
}

StandInPeer* MatchFlowTest::peerOf(const Player& player) const {
    // The newest connection that signed in with the name.
    const QList<StandInPeer*> peers = m_server->peers();
    // Searching from the back makes a later sign-in on a new connection win over an older one.
    for (auto it = peers.crbegin(); it != peers.crend(); ++it) {
        StandInPeer* peer = *it;
        for (const QJsonObject& message : peer->received) {
            if (message.value(QLatin1String("type")).toString() == QLatin1String("login") &&
                message.value(QLatin1String("name")).toString() == player.name) {
                return peer;
            }
        }
    }
    return nullptr;
}

QList<QJsonObject> MatchFlowTest::sent(const Player& player, const QString& type) const {
    StandInPeer* peer = peerOf(player);
    // No connection gives an empty list, the same as no message of that type.
    return peer ? peer->receivedOfType(type) : QList<QJsonObject>();
}

QString MatchFlowTest::sessionFile(const Player& player, const QString& name) const {
    GameProcess* runtime = player.match->matchRuntime();
    return runtime ? QDir(runtime->sessionDir()).filePath(name) : QString();
}

QStringList MatchFlowTest::runtimeCommands(const Player& player) const {
    // Without a runtime the name is empty and the open fails, so the caller gets an empty list.
    QFile file(sessionFile(player, QStringLiteral("parsed.txt")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
