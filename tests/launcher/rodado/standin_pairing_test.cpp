#include "tests/launcher/rodado/server_client_fixture.h"

#include <QProcess>
#include <QRegularExpression>

#include "launcher/rodado/match_secret.h"
#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_stats.h"

namespace {

using Transport = StandInServer::Transport;

// Walks a queue match in protocol order: match_found, both accepts, match_peer, tunnel data, ping
// reports, match_go, then both results. The match id from match_found ties the later requests
// together.
TEST_F(ServerClientTest, StandInPairsTwoPlayersThroughAWholeMatch) {
    startServer(Transport::Tls);
    m_server->addAccount(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    connectAndWelcome(m_server->fingerprint());
    signIn();
    SecondClient bob;
    bob.client.connectTo(m_server->address(), m_server->fingerprint());
    ASSERT_TRUE(waitUntil([&] { return bob.client.state() == ServerClient::Rodado; }));
    bob.client.login(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    ASSERT_TRUE(waitUntil([&] { return bob.client.state() == ServerClient::LoggedIn; }));

    protocol::QueueJoin join;
    join.game = QStringLiteral("tqb");
    join.mode = QStringLiteral("vs");
    join.ranked = true;
    m_client->send(protocol::toJson(join));
    // The same request is sent for both players, since they have to ask for the same game, mode
    // and ranking to be paired.
    bob.client.send(protocol::toJson(join));
    // The two clients have separate connections, so one may get its message before the other; both
    // are awaited.
    ASSERT_TRUE(waitUntil([&] {
        return !lastOf(m_signals.messages, QStringLiteral("match_found")).isEmpty() &&
               !bob.last(QStringLiteral("match_found")).isEmpty();
    }));
    const QJsonObject foundMessage = lastOf(m_signals.messages, QStringLiteral("match_found"));
    const auto found = protocol::fromJson<protocol::MatchFound>(foundMessage);
    EXPECT_TRUE(found.acceptRequired);
    // The opponent is named only once both have accepted.
    EXPECT_FALSE(foundMessage.contains(QStringLiteral("opponent")));
    // Read from the raw JSON, so the check covers the field name on the wire as well as the value.
    EXPECT_EQ(foundMessage.value(QStringLiteral("accept_timeout")).toInt(), 15);
    EXPECT_EQ(
        protocol::fromJson<protocol::MatchFound>(bob.last(QStringLiteral("match_found"))).match,
        found.match);

    m_client->send(protocol::toJson(protocol::MatchAccept{found.match}));
    bob.client.send(protocol::toJson(protocol::MatchAccept{found.match}));
    ASSERT_TRUE(waitUntil([&] {
        return !lastOf(m_signals.messages, QStringLiteral("match_peer")).isEmpty() &&
               !bob.last(QStringLiteral("match_peer")).isEmpty();
    }));
    const auto peer = protocol::fromJson<protocol::MatchPeer>(
        lastOf(m_signals.messages, QStringLiteral("match_peer")));
    EXPECT_TRUE(peer.tunnel);
    // Stops here if no opponent came, because the lines below dereference the optional.
    ASSERT_TRUE(peer.opponent.has_value());
    EXPECT_EQ(peer.opponent->name, QStringLiteral("bob"));
    EXPECT_EQ(peer.opponent->title, QStringLiteral("Rookie"));
    EXPECT_EQ(peer.opponent->elo, 1500);
    EXPECT_NE(peer.side,
              protocol::fromJson<protocol::MatchPeer>(bob.last(QStringLiteral("match_peer"))).side);

    // Tunnel datagrams cross to the other player, byte for byte.
    const QByteArray datagram("\x01\x00\xfe payload", 11);
    m_client->sendTunnel(datagram);
    ASSERT_TRUE(waitUntil([&] { return !bob.tunnel.isEmpty(); }));
    // The length of 11 is 3 leading bytes plus the 8 of " payload". The second byte is zero, so a
    // path that treated the data as a C string would deliver only 1 byte and fail here.
    EXPECT_EQ(bob.tunnel[0], datagram);

    protocol::PingReport report;
    report.match = found.match;
    report.ok = true;
    report.rttMs = 20;
    report.via = QStringLiteral("tunnel");
    report.remote = QStringLiteral("127.0.0.1:50001");
    m_client->send(protocol::toJson(report));
    // Only the remote differs between the two reports, so the match_go checks can tell whose
    // address came back: 50001 for alice, 50002 for bob.
    report.remote = QStringLiteral("127.0.0.1:50002");
    bob.client.send(protocol::toJson(report));
    // Both reports have to be in before match_go is expected on either side.
    ASSERT_TRUE(waitUntil([&] { return !bob.last(QStringLiteral("match_go")).isEmpty(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return !lastOf(m_signals.messages, QStringLiteral("match_go")).isEmpty(); }));
    EXPECT_EQ(protocol::fromJson<protocol::MatchGo>(
                  lastOf(m_signals.messages, QStringLiteral("match_go")))
                  .remote,
              QStringLiteral("127.0.0.1:50001"));
    const auto bobGo = protocol::fromJson<protocol::MatchGo>(bob.last(QStringLiteral("match_go")));
    EXPECT_EQ(bobGo.remote, QStringLiteral("127.0.0.1:50002"));
    EXPECT_EQ(bobGo.game, QStringLiteral("tqb"));
    EXPECT_EQ(bobGo.side,
              protocol::fromJson<protocol::MatchPeer>(bob.last(QStringLiteral("match_peer"))).side);
    // Pairing order does not fix who gets which side, so the name is looked up by side: on side 1
    // bob must be p1Name, otherwise p2Name.
    EXPECT_EQ(bobGo.side == 1 ? bobGo.p1Name : bobGo.p2Name, QStringLiteral("bob"));
    // Both launchers come to the same meeting secret from what each was sent; the pairing key
    // in it is drawn for the match, not made from its id.
    const QString ours =
        matchSecret(found.match, lastOf(m_signals.messages, QStringLiteral("match_peer")),
                    lastOf(m_signals.messages, QStringLiteral("match_go")));
    EXPECT_EQ(ours.size(), 64);
    // Each side computes from its own copies of match_peer and match_go, which differ in side and
    // remote; the secret must not depend on those differences.
    EXPECT_EQ(ours, matchSecret(found.match, bob.last(QStringLiteral("match_peer")),
                                bob.last(QStringLiteral("match_go"))));
    EXPECT_EQ(peer.key.size(), 32);
    // A key containing the match id could be worked out by anyone who knows the id.
    EXPECT_FALSE(peer.key.contains(found.match));

    protocol::Result result;
    result.match = found.match;
    result.winner = 1;
    result.p1Rounds = 2;
    result.p2Rounds = 0;
    m_client->send(protocol::toJson(result));
    // Both players report the same winner and the same 2 to 0 score, which is what makes the
    // outcome "agreed".
    bob.client.send(protocol::toJson(result));
    ASSERT_TRUE(waitUntil(
        [&] { return !lastOf(m_signals.messages, QStringLiteral("match_result")).isEmpty(); }));
    const auto outcome = protocol::fromJson<protocol::MatchResult>(
        lastOf(m_signals.messages, QStringLiteral("match_result")));
    EXPECT_EQ(outcome.status, QStringLiteral("agreed"));
    EXPECT_TRUE(outcome.ranked);
    // Not awaited separately, so the acknowledgement has to reach the client no later than
    // match_result.
    EXPECT_FALSE(lastOf(m_signals.messages, QStringLiteral("result_ack")).isEmpty());
    EXPECT_EQ(outcome.winner, 1);
}

TEST_F(ServerClientTest, StandInSignsOutTheOlderSessionOfAnAccount) {
    startServer(Transport::Plain);
    connectAndWelcome();
    signIn();
    SecondClient other;
    other.client.connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return other.client.state() == ServerClient::Rodado; }));
    // Must be the account that signIn() used; a different one would not push out the first
    // session.
    other.client.login(QStringLiteral("alice"), QStringLiteral("s3cret-pass"));
    ASSERT_TRUE(waitUntil([&] { return !m_signals.kicked.isEmpty(); }));
    EXPECT_EQ(m_signals.kicked, QStringList{QStringLiteral("Signed in on another PC.")});
    // The kick alone clears the account name, before the connection is closed.
    EXPECT_EQ(m_client->accountName(), QString());
    // The fixture's client connected first, so its peer is the first in the list. The server
    // closes the link here to show that even a dropped socket starts no retry after a kick.
    m_server->peers().first()->close();
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    EXPECT_TRUE(m_clock.activeSingleShotIntervals().isEmpty()); // no reconnect after a kick
}

} // namespace

namespace {

TEST_F(ServerClientTest, StandInProgramServesAChildProcessConnection) {
    QProcess program;
    program.start(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/rodado_standin_server"),
                  {QStringLiteral("--account"), QStringLiteral("bob:pw-123456"),
                   QStringLiteral("--leaderboard-by"), QStringLiteral("../x")});
    ASSERT_TRUE(program.waitForStarted());
    // The child process has to start up and print its address line first, so this wait is given 30
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return program.canReadLine(); }, 30000));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    // Both captures feed connectTo(): the address may hold no spaces, and the fingerprint must be
    // exactly 64 lower-case hex digits. The anchors reject any extra output on the line.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^address=(\\S+) fingerprint=([0-9a-f]{64})$"))
            .match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();

    makeClient();
    m_client->connectTo(match.captured(1), match.captured(2));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    m_client->login(QStringLiteral("bob"), QStringLiteral("pw-123456"));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
    // A crafted order name reaches the launcher as given.
    m_client->send(protocol::toJson(
        protocol::LeaderboardRequest{QStringLiteral("tqb"), QStringLiteral("vs")}));
    ASSERT_TRUE(waitUntil(
        [&] { return m_signals.messageTypes().contains(QStringLiteral("leaderboard")); }));
    EXPECT_EQ(lastOf(m_signals.messages, QStringLiteral("leaderboard"))
                  .value(QStringLiteral("by"))
                  .toString(),
              QStringLiteral("../x"));
    // The server would keep running otherwise; waiting afterwards lets the process end before
    // QProcess is destroyed.
    program.kill();
    program.waitForFinished();
}

} // namespace

namespace {

// Follows a lobby from creation through a refused and an accepted join to chat, ready and match
// start, then checks who may change settings. Bob's recorded messages are kept throughout, so
// later waits must tell new replies from old ones.
TEST_F(ServerClientTest, StandInLobbyCarriesChatAndStartsAMatchWhenBothAreReady) {
    startServer(Transport::Plain);
    m_server->addAccount(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    connectAndWelcome();
    signIn();
    SecondClient bob;
    bob.client.connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return bob.client.state() == ServerClient::Rodado; }));
    bob.client.login(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    ASSERT_TRUE(waitUntil([&] { return bob.client.state() == ServerClient::LoggedIn; }));

    protocol::LobbyCreate create;
    create.name = QStringLiteral("evening");
    create.game = QStringLiteral("tqn");
    create.mode = QStringLiteral("vs");
    create.password = QStringLiteral("pw");
    create.rounds = 3;
    m_client->send(protocol::toJson(create));
    ASSERT_TRUE(
        waitUntil([&] { return !lastOf(m_signals.messages, QStringLiteral("lobby")).isEmpty(); }));
    const auto created =
        protocol::fromJson<protocol::Lobby>(lastOf(m_signals.messages, QStringLiteral("lobby")));
    EXPECT_EQ(created.lobby.id.size(), 5);
    // The lobby was created with a password, and this flag is how that shows to others.
    EXPECT_TRUE(created.lobby.locked);
    EXPECT_EQ(created.lobby.host, QStringLiteral("alice"));

    bob.client.send(protocol::toJson(protocol::LobbyList{QStringLiteral("tqn")}));
    ASSERT_TRUE(waitUntil([&] { return !bob.last(QStringLiteral("lobbies")).isEmpty(); }));
    const auto list = protocol::fromJson<protocol::Lobbies>(bob.last(QStringLiteral("lobbies")));
    // Guards the index below and shows that the list for this game holds just the new lobby.
    ASSERT_EQ(list.lobbies.size(), 1);
    EXPECT_EQ(list.lobbies[0].id, created.lobby.id);

    protocol::LobbyJoin join;
    join.lobby = created.lobby.id;
    join.password = QStringLiteral("wrong");
    bob.client.send(protocol::toJson(join));
    ASSERT_TRUE(waitUntil([&] { return !bob.last(QStringLiteral("error")).isEmpty(); }));
    // An error names the request it answers in "re", which ties it to the wrong password attempt.
    EXPECT_EQ(bob.last(QStringLiteral("error")).value(QStringLiteral("re")).toString(),
              QStringLiteral("lobby_join"));
    join.password = QStringLiteral("pw");
    bob.client.send(protocol::toJson(join));
    // Bob has had no "lobby" message until now, since the refused join brought an error instead,
    // so the first one means he is in.
    ASSERT_TRUE(waitUntil([&] { return !bob.last(QStringLiteral("lobby")).isEmpty(); }));

    bob.client.send(protocol::toJson(protocol::LobbyChatRequest{QStringLiteral("hello there")}));
    ASSERT_TRUE(waitUntil(
        [&] { return !lastOf(m_signals.messages, QStringLiteral("lobby_chat")).isEmpty(); }));
    const auto chat = protocol::fromJson<protocol::LobbyChat>(
        lastOf(m_signals.messages, QStringLiteral("lobby_chat")));
    EXPECT_EQ(chat.from, QStringLiteral("bob"));
    EXPECT_EQ(chat.text, QStringLiteral("hello there"));
    EXPECT_EQ(chat.lobby, created.lobby.id);

    protocol::LobbyReady ready;
    ready.ready = true;
    m_client->send(protocol::toJson(ready));
    bob.client.send(protocol::toJson(ready));
    // Nobody sends MatchAccept here: unlike the queue, both being ready leads straight to
    // match_peer.
    ASSERT_TRUE(waitUntil([&] { return !bob.last(QStringLiteral("match_peer")).isEmpty(); }));
    const auto found =
        protocol::fromJson<protocol::MatchFound>(bob.last(QStringLiteral("match_found")));
    EXPECT_EQ(found.lobby, created.lobby.id);
    EXPECT_FALSE(found.acceptRequired);
    // The lobby's new state comes in a message of its own, so bob's latest "lobby" is parsed again
    // on each try until it says in_match.
    ASSERT_TRUE(waitUntil([&] {
        return protocol::fromJson<protocol::Lobby>(bob.last(QStringLiteral("lobby"))).lobby.state ==
               QLatin1String("in_match");
    }));

    // Only the host changes the lobby's settings.
    bob.client.send(protocol::toJson(protocol::LobbySettings{true}));
    // Checking for just an error would pass at once, as the one for lobby_join is still recorded;
    // "re" has to name the new request.
    ASSERT_TRUE(waitUntil([&] {
        return bob.last(QStringLiteral("error")).value(QStringLiteral("re")) ==
               QLatin1String("lobby_settings");
    }));
    m_client->send(protocol::toJson(protocol::LobbySettings{true}));
    // Seen from bob's side, so it also proves that the host's change is sent on to the other
    // member.
    ASSERT_TRUE(waitUntil([&] {
        return protocol::fromJson<protocol::Lobby>(bob.last(QStringLiteral("lobby")))
            .lobby.deathTraps;
    }));
}

TEST_F(ServerClientTest, StandInAnswersLeaderboardsProfilesAndReports) {
    startServer(Transport::Plain);
    connectAndWelcome();
    // Sent after the welcome but before signing in, to get the refusal on purpose.
    m_client->send(protocol::toJson(protocol::ProfileRequest{}));
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("error")); }));
    EXPECT_EQ(lastOf(m_signals.messages, QStringLiteral("error")).value(QStringLiteral("code")),
              QStringLiteral("not_signed_in"));
    signIn();

    m_client->send(protocol::toJson(
        protocol::LeaderboardRequest{QStringLiteral("tqb"), QStringLiteral("vs")}));
    protocol::ReportFile part;
    part.report = QStringLiteral("0123456789abcdef");
    part.data = QStringLiteral("aGk=");
    m_client->send(protocol::toJson(part));
    // Goes out after the data and carries the same report id, which closes that report.
    m_client->send(protocol::toJson(protocol::ReportDone{part.report}));
    // The two requests are independent, so both answers are awaited without assuming which comes
    // first.
    ASSERT_TRUE(waitUntil([&] {
        return m_signals.messageTypes().contains(QStringLiteral("leaderboard")) &&
               m_signals.messageTypes().contains(QStringLiteral("report_saved"));
    }));
    // Alice has played no set: she is not ranked, so neither a row nor an own place.
    const QJsonObject answer = lastOf(m_signals.messages, QStringLiteral("leaderboard"));
    const auto board = protocol::fromJson<protocol::Leaderboard>(answer);
    EXPECT_TRUE(board.rows.isEmpty());
    EXPECT_EQ(board.total, 0);
    // Checked on the raw JSON, because the parsed struct alone might not tell a missing field from
    // an empty one.
    EXPECT_FALSE(answer.contains(QStringLiteral("me")));
    EXPECT_EQ(lastOf(m_signals.messages, QStringLiteral("report_saved"))
                  .value(QStringLiteral("report"))
                  .toString(),
              part.report);
}

} // namespace
