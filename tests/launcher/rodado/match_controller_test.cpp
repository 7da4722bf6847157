// The controller's rules one at a time: tables of the pure ones, and messages the test sends
// in the server's place to one player.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>

#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/match_route.h"
#include "tests/launcher/rodado/match_flow_fixture.h"

namespace {

// A missing key or a value that is no string gives an empty text, so comparing it with a wanted
// text fails cleanly.
QString text(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toString();
}

// Malformed text gives an empty object and no failure here, so a typing error in a literal shows
// up later as missing fields.
QJsonObject json(const char* literal) {
    return QJsonDocument::fromJson(literal).object();
}

} // namespace

TEST(MatchControllerRules, InputDelayForThePing) {
    ensureQtApplication();
    QTemporaryDir dir;
    // The test changes a setting, so it works on a settings file in a temporary folder.
    settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
    struct Case {
        bool autoDelay;
        const char* go;
        int frames;
    };
    // With a server delay of 0, 49 ms still needs no frame, 50 to 83 ms need one and 84 ms needs
    // two; 1000 ms stops at six. The server's delay is a lower bound: 5 stays 5 at 50 ms, where
    // the ping alone asks for 1. Without a ping, or with the setting off, the server's value is
    // used as it is.
    for (const Case& c :
         {Case{true, R"({"delay":0,"rtt_ms":49})", 0}, Case{true, R"({"delay":0,"rtt_ms":50})", 1},
          Case{true, R"({"delay":0,"rtt_ms":83})", 1}, Case{true, R"({"delay":0,"rtt_ms":84})", 2},
          Case{true, R"({"delay":1,"rtt_ms":180})", 4},
          Case{true, R"({"delay":0,"rtt_ms":1000})", 6},
          Case{true, R"({"delay":5,"rtt_ms":50})", 5}, Case{true, R"({"delay":3})", 3},
          Case{false, R"({"delay":2,"rtt_ms":1000})", 2}}) {
        // The setting is looked up when inputDelayFor is called, so it has to be in place first.
        settings::setValue(QStringLiteral("rodado/auto_delay"), c.autoDelay);
        EXPECT_EQ(MatchController::inputDelayFor(json(c.go)), c.frames) << c.go;
    }
}

TEST(MatchControllerRules, ConnectionTextsAndCancelReasons) {
    ensureQtApplication();
    struct Case {
        const char* found;
        const char* text;
    };
    // A measured estimate is given as a plain value and any other as "about"; 0 counts as an
    // estimate too. Without one, the opponent's ping to the server is shown instead. An unknown
    // link and a missing connection object give the same text.
    for (const Case& c : {
             Case{R"({"connection":{"link":"wifi","estimate":42,"measured":true}})",
                  "Wi-Fi  \u00b7  ping 42 ms between you (measured last time)"},
             Case{R"({"connection":{"link":"ethernet","estimate":0}})",
                  "Ethernet (wired)  \u00b7  ping about 0 ms between you"},
             Case{R"({"connection":{"link":"other","ping":70}})",
                  "other connection  \u00b7  their ping to the server 70 ms"},
             Case{R"({"connection":{"link":"carrier pigeon"}})", "connection type unknown"},
             Case{R"({})", "connection type unknown"},
         }) {
        // The expected texts hold a middle dot, so they are read as UTF-8.
        EXPECT_EQ(MatchController::connectionText(json(c.found)), QString::fromUtf8(c.text))
            << c.found;
    }
    EXPECT_EQ(MatchController::cancelReasonText(QStringLiteral("peer_left")),
              QStringLiteral("the opponent left"));
    EXPECT_EQ(MatchController::cancelReasonText(QStringLiteral("accept_timeout")),
              QStringLiteral("not accepted in time"));
    // A reason without a text of its own is shown as it came, and an empty one stays empty.
    EXPECT_EQ(MatchController::cancelReasonText(QStringLiteral("weather")),
              QStringLiteral("weather"));
    EXPECT_EQ(MatchController::cancelReasonText(QString()), QString());
}

// One player whose server messages the test writes.
class MatchControllerTest : public MatchFlowTest {
protected:
    void SetUp() override {
        // Creates the server, so it has to run before a handler can be set on it.
        MatchFlowTest::SetUp();
        // Nobody else is searching: the test plays the server.
        m_server->setHandler(
            QStringLiteral("queue_join"), [](StandInPeer* peer, const QJsonObject&) {
                // The search is confirmed and nothing more follows, so a match comes up just when
                // a test sends match_found.
                peer->send(json(R"({"type":"queued","title":"Rookie","elo":1500})"));
                return true;
            });
    }

    // Adds a signed-in player, starts a ranked search and waits for the match runtime to report
    // ready. Since that process is launched in here, environment variables meant for it must be
    // set before the call.
    Player& searching() {
        Player& player = addPlayer(QStringLiteral("ann"));
        EXPECT_TRUE(player.match->joinQueue(rankedRequest()));
        // The checks are EXPECT because an ASSERT cannot be used in a function that returns a
        // value. The runtime pointer is tested first, as there may be none yet on the first polls.
        EXPECT_TRUE(waitUntil([&] {
            return player.match->matchRuntime() &&
                   player.match->matchRuntime()->statusWord() == QLatin1String("ready");
        }));
        return player;
    }

    void serverSends(const Player& player, const QJsonObject& message) {
        peerOf(player)->send(message);
    }

    // A found, accepted match with its route and go message.
    void matchGoes(Player& player, QJsonObject go) {
        serverSends(player, json(R"({"type":"match_found","match":"m9","game":"tqb","mode":"versus",
                                    "ranked":true,"accept_required":true,
                                    "opponent":{"name":"bo","elo":1500}})"));
        // The go message has to wait for this phase: a match_go for a match the controller is not
        // in is ignored, as the test with m4 further down shows.
        ASSERT_TRUE(
            waitUntil([&] { return player.match->phase() == MatchController::Connecting; }));
        // Fills in the fields shared by these matches, so a test passes just the ones it is about.
        // The object is a copy, and the caller's stays as it was.
        go.insert(QStringLiteral("type"), QStringLiteral("match_go"));
        go.insert(QStringLiteral("match"), QStringLiteral("m9"));
        go.insert(QStringLiteral("game"), QStringLiteral("tqb"));
        go.insert(QStringLiteral("mode"), QStringLiteral("versus"));
        serverSends(player, go);
        // Compares with >= because the match may move past Starting between two polls. This relies
        // on the phases being declared in the order they are passed through.
        ASSERT_TRUE(waitUntil([&] { return player.match->phase() >= MatchController::Starting; }));
    }
};

// A match_go whose values cannot go into a start line ends as a runtime error would.
TEST_F(MatchControllerTest, ARefusedStartLineIsReportedAsAnError) {
    Player& ann = searching();
    // "../x" is the value that is refused; the rest of the message is in order.
    matchGoes(ann, json(R"({"side":1,"remote":"127.0.0.1:9","p1":"../x","p2":"3"})"));
    ASSERT_TRUE(waitUntil([&] { return !sent(ann, QStringLiteral("result")).isEmpty(); }));
    EXPECT_EQ(text(sent(ann, QStringLiteral("result")).first(), "outcome"),
              QStringLiteral("error"));
    // The result has gone out, but the server has not answered, so the controller is still waiting
    // here.
    EXPECT_EQ(ann.match->phase(), MatchController::Reporting);
    EXPECT_TRUE(ann.logged(QStringLiteral("The game cannot be started")));
    // Gives a start command time to turn up, so that the empty list below means something.
    spinEvents(300);
    EXPECT_TRUE(runtimeCommands(ann).filter(QStringLiteral("start")).isEmpty());
}

// "@in_game" is a fighter picked in the game: "-" in the line, and the long start timer.
TEST_F(MatchControllerTest, AFighterPickedInTheGameGetsTheLongStartTimer) {
    Player& ann = searching();
    MatchController::Timing timing = m_timing;
    // The two limits lie far apart on purpose: the normal one would end the start well inside the
    // 600 ms spin below, while the long one leaves it running.
    timing.startMs = 200;
    timing.startPickMs = 1500;
    ann.match->setTiming(timing);
    qputenv("FAKE_RUNTIME_HOLD", QFile::encodeName(m_dir.filePath(QStringLiteral("hold"))));
    QFile(m_dir.filePath(QStringLiteral("hold"))).open(QIODevice::WriteOnly);
    QElapsedTimer sinceGo;
    // Started before the go message is sent, so it reads at least as much as the controller's own
    // timer. While it shows less than 1500 ms, the long timer cannot have fired.
    sinceGo.start();
    matchGoes(ann, json(R"({"side":2,"remote":"127.0.0.1:9","p1":"4","p2":"@in_game"})"));
    QFile::remove(m_dir.filePath(QStringLiteral("hold")));
    qunsetenv("FAKE_RUNTIME_HOLD");
    ASSERT_TRUE(waitUntil([&] { return !runtimeCommands(ann).isEmpty(); }));
    // The other player's pick stays in the line as given; "-" leaves this side's open. The tabs
    // are part of the search text so that it matches the whole field.
    EXPECT_TRUE(runtimeCommands(ann).first().contains(QLatin1String("\tp2=-\t")));
    // The runtime never gets through to its peer: the long timer ends the start.
    spinEvents(600);
    // Read right after the spin. No events are handled between this and the check, so a result
    // cannot slip in after the reading.
    const bool beforeLongTimer = sinceGo.elapsed() < timing.startPickMs; // a stall may pass it
    if (beforeLongTimer) {
        EXPECT_TRUE(sent(ann, QStringLiteral("result")).isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return !sent(ann, QStringLiteral("result")).isEmpty(); }));
    EXPECT_EQ(text(sent(ann, QStringLiteral("result")).first(), "outcome"),
              QStringLiteral("error"));
    // The limit is shown in whole seconds, rounded down: 1500 ms becomes 1 s.
    EXPECT_TRUE(ann.logged(QStringLiteral("The game did not start the match within 1 s.")));
}

// How the match runtime's end of a match turns into the result the server gets.
TEST_F(MatchControllerTest, TheRuntimesOutcomesBecomeResults) {
    // One way for the fake runtime to end a match: the variable that brings it about, the outcome
    // the server must get, and the exit reason. A null exit marks the desync case, whose result
    // carries a frame number instead.
    struct Case {
        const char* variable;
        const char* value;
        const char* outcome;
        const char* exit;
    };
    for (const Case& c :
         {Case{"FAKE_RUNTIME_DESYNC", "812", "desync", nullptr},
          Case{"FAKE_RUNTIME_MATCH_EXIT", "4", "left", "window closed"},
          Case{"FAKE_RUNTIME_MATCH_CRASH", "page fault at 0x1c", "left", "crash"}}) {
        SCOPED_TRACE(c.variable);
        // A result set for the runtime would compete with the ending under test, so it is cleared
        // along with each case.
        qunsetenv("FAKE_RUNTIME_RESULT");
        // Set before searching(), because the runtime is launched there and keeps the environment
        // it was given.
        qputenv(c.variable, c.value);
        qputenv("FAKE_RUNTIME_NETPLAY", "0");
        Player& ann = searching();
        matchGoes(ann, json(R"({"side":1,"remote":"127.0.0.1:9","p1":"4","p2":"5"})"));
        ASSERT_TRUE(waitUntil([&] { return !sent(ann, QStringLiteral("result")).isEmpty(); }));
        const QJsonObject result = sent(ann, QStringLiteral("result")).first();
        EXPECT_EQ(text(result, "outcome"), QString::fromLatin1(c.outcome));
        if (c.exit) {
            // The crash case exits with 3 and the other with the code it was told, 4. Both count
            // as "left", so the reason and the code are what tells them apart.
            EXPECT_EQ(text(result, "exit"), QString::fromLatin1(c.exit));
            EXPECT_EQ(result.value(QLatin1String("exit_code")).toInt(),
                      QByteArray(c.value) == "4" ? 4 : 3);
        } else {
            EXPECT_EQ(result.value(QLatin1String("frame")).toInt(), 812);
        }
        // Each round adds a player named ann again, so the previous one is shut down and dropped
        // first. The reference must not be used after the clear.
        ann.match->shutdown();
        m_players.clear();
        // Otherwise the next case's runtime would inherit this ending as well.
        qunsetenv(c.variable);
    }
}

// The server's answer parks the runtime, and its ending brings the controller back to Idle.
TEST_F(MatchControllerTest, AParkedRuntimeComesBackAndTheMatchEnds) {
    qputenv("FAKE_RUNTIME_NETPLAY", "0");
    Player& ann = searching();
    matchGoes(ann, json(R"({"side":1,"remote":"127.0.0.1:9","p1":"4","p2":"5"})"));
    // The match_result below is the answer to this message, so it is not sent until the result has
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return !sent(ann, QStringLiteral("result")).isEmpty(); }));
    // The server's answer parks the runtime; its ending brings it back to the hold point.
    serverSends(ann, json(R"({"type":"match_result","match":"m9","winner":1,"p1_rounds":2,
                              "p2_rounds":1,"status":"agreed"})"));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Idle; }));
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Match over"));
    // Finishing can pass between two polls, so the test asks the recorded phases and not the
    // current one.
    EXPECT_TRUE(ann.sawPhase(MatchController::Finishing));
    // Neither the server's answer nor the runtime's ending may cause a second result, and the
    // runtime is told to park just once.
    EXPECT_EQ(sent(ann, QStringLiteral("result")).size(), 1);
    EXPECT_EQ(runtimeCommands(ann).filter(QStringLiteral("park")).size(), 1);
    // The player was on side 1 and the server named winner 1, which makes this a win.
    EXPECT_EQ(ann.finished.last().value(QLatin1String("you_won")).toBool(), true);
}

// A queued watch request keeps at most the spectator link's cap of feed bytes, whole chunks.
TEST_F(MatchControllerTest, AQueuedWatchBacklogStopsAtTheLinksCap) {
    Player& ann = searching();
    // The request comes in while the player is searching, so it is queued and its feed has to be
    // held back.
    serverSends(ann, json(R"({"type":"spectate","match":"w1","game":"tqb","mode":"versus",
                              "p1_name":"cy","p2_name":"di"})"));
    ASSERT_TRUE(
        waitUntil([&] { return ann.logged(QStringLiteral("Lobby match cy vs di to watch")); }));
    // Under the client's line limit each; 400 of them are more than the cap.
    constexpr int CHUNK = 45000;
    // 45000 bytes are 60000 characters in base64. The text is built once and sent 400 times,
    // 18000000 bytes of feed in all.
    const QString data = QString::fromLatin1(QByteArray(CHUNK, 'r').toBase64());
    for (int i = 0; i < 400; ++i) {
        peerOf(ann)->send({{QStringLiteral("type"), QStringLiteral("spectate_feed")},
                           {QStringLiteral("match"), QStringLiteral("w1")},
                           {QStringLiteral("data"), data}});
    }
    // The integer division drops the chunk that would not fit whole: a cap of 100000 would keep 2
    // chunks, 90000 bytes.
    const qsizetype kept = (FeedLink::MAX_BUFFER / CHUNK) * CHUNK;
    // About 24 MB of text have to pass through the connection, hence the longer limit. The wait
    // asks for the exact size, and the check after the spin below confirms that it holds.
    ASSERT_TRUE(
        waitUntil([&] { return ann.match->feedBacklogBytes(QStringLiteral("w1")) == kept; }, 20000))
        << ann.match->feedBacklogBytes(QStringLiteral("w1"));
    // A later small piece does not fill the gap either.
    peerOf(ann)->send(json(R"({"type":"spectate_feed","match":"w1","data":"AAAA"})"));
    spinEvents(200);
    // "AAAA" is three bytes. Once a chunk has been dropped nothing later is added, so the backlog
    // stays an unbroken beginning of the feed.
    EXPECT_EQ(ann.match->feedBacklogBytes(QStringLiteral("w1")), kept);
    // A match nobody asked to watch has no backlog, and asking for its size gives 0.
    EXPECT_EQ(ann.match->feedBacklogBytes(QStringLiteral("other")), 0);
}

// A peer on the server's own network is reached at the server's address.
TEST(MatchControllerRoute, PeerEndpointsBesideTheServer) {
    ensureQtApplication();
    QHostAddress own;
    // Takes the first IPv4 address that other machines could use. Loopback is left out because the
    // rule differs there, as the next test shows.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
            !address.isLinkLocal()) {
            own = address;
            break;
        }
    }
    // On a machine without such an address the rule cannot be tried, so the test is skipped and
    // does not fail.
    if (own.isNull()) {
        GTEST_SKIP() << "no address of this machine besides loopback";
    }
    QTemporaryDir dir;
    settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
    StandInServer server(StandInServer::Transport::Plain);
    // The server listens on the machine's real address, as the controller compares the endpoints
    // with the address it is connected to.
    ASSERT_TRUE(server.listen(own));
    ServerClient client;
    client.connectTo(server.address(), QString());
    // Rodado is the state of a connection without a login, which is enough for this test.
    ASSERT_TRUE(waitUntil([&] { return client.state() == ServerClient::Rodado; }));
    MatchController match(&client);
    const QString host = own.toString();
    // What is expected depends on the machine running the test: the three private IPv4 ranges
    // decide whether the server counts as being on a private network.
    const bool privateServer = own.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
                               own.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
                               own.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
    struct Case {
        QString endpoint;
        QString reached;
    };
    for (const Case& c : {
             Case{QStringLiteral("192.168.1.20:7001"),
                  privateServer ? QStringLiteral("192.168.1.20:7001") : host + ":7001"},
             Case{QStringLiteral("10.1.2.3:7005"),
                  privateServer ? QStringLiteral("10.1.2.3:7005") : host + ":7005"},
             Case{QStringLiteral("169.254.3.4:7001"),
                  privateServer ? QStringLiteral("169.254.3.4:7001") : host + ":7001"},
             Case{QStringLiteral("127.0.0.1:7002"), host + ":7002"},
             Case{QStringLiteral("198.51.100.7:7001"), QStringLiteral("198.51.100.7:7001")},
             Case{QStringLiteral("no-colon"), QStringLiteral("no-colon")},
             Case{QStringLiteral(":7001"), QStringLiteral(":7001")},
             Case{QStringLiteral("peer.example:7001"), QStringLiteral("peer.example:7001")},
         }) {
        EXPECT_EQ(match.route()->adjustPeerEndpoint(c.endpoint), c.reached)
            << c.endpoint.toStdString();
    }
    match.shutdown();
}

// With the server on loopback every endpoint stays as the server gave it.
TEST(MatchControllerRoute, ALoopbackServerChangesNoEndpoint) {
    ensureQtApplication();
    QTemporaryDir dir;
    settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
    StandInServer server(StandInServer::Transport::Plain);
    ASSERT_TRUE(server.listen());
    ServerClient client;
    client.connectTo(server.address(), QString());
    ASSERT_TRUE(waitUntil([&] { return client.state() == ServerClient::Rodado; }));
    MatchController match(&client);
    // Loopback is kept here, unlike in the test above: with the server on this machine, a peer it
    // sees there is on this machine too.
    for (const char* endpoint : {"127.0.0.1:7002", "192.168.1.20:7001", "198.51.100.7:7001"}) {
        EXPECT_EQ(match.route()->adjustPeerEndpoint(QLatin1String(endpoint)),
                  QLatin1String(endpoint));
    }
    match.shutdown();
}

// The refusals of a search and what leaving sends in each phase.
TEST_F(MatchControllerTest, SearchRefusalsAndLeaving) {
    Player& ann = addPlayer(QStringLiteral("ann"));
    QString error;
    // addPlayer hands over a signed-in player. Logging out keeps the connection and just takes the
    // account away, which is the case the first refusal is about.
    ann.client->logout();
    ASSERT_TRUE(waitUntil([&] { return ann.client->state() == ServerClient::Rodado; }));
    EXPECT_FALSE(ann.match->joinQueue(rankedRequest(), &error));
    EXPECT_EQ(error, QStringLiteral("Sign in first."));
    // The error pointer may be null; the refusal is the same without it.
    EXPECT_FALSE(ann.match->joinQueue(rankedRequest(), nullptr));
    // The refusal is made in the controller, so the server has not been asked.
    EXPECT_TRUE(sent(ann, QStringLiteral("queue_join")).isEmpty());
    ann.client->login(QStringLiteral("ann"), QStringLiteral("pass-ann"));
    ASSERT_TRUE(waitUntil([&] { return ann.client->state() == ServerClient::LoggedIn; }));

    // Joining again while searching sends a second request; leaving in Idle sends nothing.
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest(), &error)) << error.toStdString();
    // The text is in place as soon as joinQueue returns, without waiting for the server's answer.
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Searching for a ranked versus opponent..."));
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest(), &error));
    ASSERT_TRUE(waitUntil([&] { return sent(ann, QStringLiteral("queue_join")).size() == 2; }));
    // The character goes out as text, not as a number.
    EXPECT_EQ(sent(ann, QStringLiteral("queue_join")).first().value(QLatin1String("character")),
              QStringLiteral("7"));
    ann.match->leaveQueue();
    // Leaving takes effect at once; the server hears of it afterwards, which is why just the
    // message is waited for.
    EXPECT_EQ(ann.match->phase(), MatchController::Idle);
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Search cancelled"));
    ASSERT_TRUE(waitUntil([&] { return sent(ann, QStringLiteral("queue_leave")).size() == 1; }));
    ann.match->leaveQueue();
    // Gives a second queue_leave time to arrive before the count is checked.
    spinEvents(100);
    EXPECT_EQ(sent(ann, QStringLiteral("queue_leave")).size(), 1);

    // Connecting: busy for a new search; leaving declines the match.
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest(), &error));
    serverSends(ann, json(R"({"type":"match_found","match":"m3","game":"tqb","mode":"versus",
                              "accept_required":true,"opponent":{"name":"bo"}})"));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Connecting; }));
    EXPECT_FALSE(ann.match->joinQueue(rankedRequest(), &error));
    // The refusal repeats the current phase text after "Busy: ", which here also shows that the
    // match has been accepted already.
    EXPECT_EQ(error, QStringLiteral("Busy: Accepted; waiting for the opponent..."));
    ann.match->leaveQueue();
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Match declined"));
    ASSERT_TRUE(waitUntil([&] { return sent(ann, QStringLiteral("match_decline")).size() == 1; }));
    EXPECT_EQ(text(sent(ann, QStringLiteral("match_decline")).first(), "match"),
              QStringLiteral("m3"));
    // Leaving a found match sends match_decline in place of queue_leave, so the count is still the
    // one from the search above.
    EXPECT_EQ(sent(ann, QStringLiteral("queue_leave")).size(), 1);
    // A match of another id changes nothing.
    serverSends(ann, json(R"({"type":"match_go","match":"m4","game":"tqb","mode":"versus"})"));
    spinEvents(200);
    EXPECT_EQ(ann.match->phase(), MatchController::Idle);
}

// No UDP answer from the server: the match goes through the server connection, asked once.
TEST_F(MatchControllerTest, WithoutUdpTheMatchAsksForTheTunnelOnce) {
    // Set before the player is added, so that no UDP question gets an answer from the start.
    m_udp->setSilent(true);
    Player& ann = searching();
    // Just the beginning of the line is compared, as the port number follows. The wait is longer
    // because the controller first has to give up on an answer.
    ASSERT_TRUE(waitUntil(
        [&] { return ann.logged(QStringLiteral("The server did not answer on UDP (is UDP port")); },
        10000));
    // Takes the request without replying, so the test sees what the controller does while the
    // tunnel has not been confirmed.
    m_server->setHandler(QStringLiteral("udp_tunnel"),
                         [](StandInPeer*, const QJsonObject&) { return true; });
    serverSends(ann, json(R"({"type":"match_found","match":"m6","game":"tqb","mode":"versus",
                              "accept_required":true,"opponent":{"name":"bo"}})"));
    ASSERT_TRUE(waitUntil([&] { return sent(ann, QStringLiteral("udp_tunnel")).size() == 1; }));
    EXPECT_EQ(text(sent(ann, QStringLiteral("udp_tunnel")).first(), "match"), QStringLiteral("m6"));
    // The same match found again asks for nothing more.
    serverSends(ann, json(R"({"type":"match_found","match":"m6","game":"tqb","mode":"versus",
                              "accept_required":true,"opponent":{"name":"bo"}})"));
    // Time for a second request to arrive; the count below must still be 1.
    spinEvents(300);
    EXPECT_EQ(sent(ann, QStringLiteral("udp_tunnel")).size(), 1);
    int texts = 0;
    for (const QString& line : ann.log) {
        // Counts how often the player was told, since a check that the line exists would also pass
        // if it were repeated for each match_found.
        texts += line.startsWith(QLatin1String("The server did not answer on UDP")) ? 1 : 0;
    }
    EXPECT_EQ(texts, 1);
}
