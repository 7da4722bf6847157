/*
 * Drives a ServerClient against a local StandInServer to check how certificate pins, failed
 * sockets and reconnects are handled. A matching pin leads on to the welcome and sign-in; a wrong
 * or empty pin ends Offline with no reconnect timer, while a refused or dropped socket leaves one
 * pending. The fixture records the client's signals in m_signals and its timers in m_clock, so
 * reconnects are stepped by hand instead of waited for. Socket traffic still needs the event loop,
 * which is why outcomes are awaited with waitUntil() before they are checked.
 */
#include "tests/launcher/rodado/server_client_fixture.h"

#include <QTcpServer>

#include "launcher/rodado/fingerprint.h"

namespace {

using Transport = StandInServer::Transport;

TEST_F(ServerClientTest, TlsWithThePinnedCertificateSignsIn) {
    startServer(Transport::Tls);
    connectAndWelcome(m_server->fingerprint());
    signIn();
    EXPECT_EQ(m_client->presentedFingerprint(), m_server->fingerprint());
    EXPECT_EQ(m_signals.connectionErrors, QStringList());
    ASSERT_GE(serverLines().size(), 1);
    EXPECT_TRUE(serverLines()[0].contains(R"("type":"hello")"));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("server: connecting to 127.0.0.1:%1 (tls)").arg(m_server->port())));
}

TEST_F(ServerClientTest, WrongPinIsRefusedBeforeAnythingIsExchanged) {
    startServer(Transport::Tls);
    // A server that talks first gets no hearing either.
    QObject::connect(
        m_server.get(), &StandInServer::peerConnected, m_server.get(), [](StandInPeer* peer) {
            peer->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("welcome")}});
        });
    makeClient();
    // Has the length of a real fingerprint, 64 hex digits, so it is refused for its value and not
    // for its form.
    const QString pin = QString(64, QLatin1Char('a'));
    m_client->connectTo(m_server->address(), pin);
    ASSERT_TRUE(waitUntil([&] { return !m_signals.connectionErrors.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    // The checks below are for things that must not happen, so late signals or data get time to
    // show up first.
    spinEvents(100);

    EXPECT_EQ(m_signals.connectionErrors,
              QStringList{QStringLiteral("The server's certificate (%1) does not match the pinned "
                                         "fingerprint. Check the fingerprint in Settings.")
                              .arg(formatFingerprint(m_server->fingerprint()))});
    EXPECT_TRUE(m_signals.untrusted.isEmpty());
    EXPECT_TRUE(m_signals.messages.isEmpty());
    EXPECT_TRUE(serverLines().isEmpty());
    EXPECT_TRUE(m_clock.activeSingleShotIntervals().isEmpty());
    // Four times the longest reconnect delay of 30000 ms: a retry scheduled by mistake would fire
    // here and raise the connection count to 2.
    m_clock.advance(120000);
    spinEvents(50);
    EXPECT_EQ(m_server->connectionCount(), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("server: certificate mismatch, got %1 expected %2")
                                 .arg(m_server->fingerprint(), pin)));
    // The client drops the link itself, and that must not be logged a second time as a network
    // failure.
    EXPECT_FALSE(log.contains(QStringLiteral("socket error")));
}

TEST_F(ServerClientTest, UnknownCertificateIsOfferedThenTrustedInDisplayForm) {
    startServer(Transport::Tls);
    makeClient();
    m_client->connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return !m_signals.untrusted.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    EXPECT_EQ(m_signals.untrusted, QStringList{m_server->fingerprint()});
    EXPECT_EQ(m_client->presentedFingerprint(), m_server->fingerprint());
    EXPECT_TRUE(m_signals.connectionErrors.isEmpty());
    spinEvents(50);
    EXPECT_TRUE(serverLines().isEmpty());
    EXPECT_TRUE(m_clock.activeSingleShotIntervals().isEmpty());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("server: certificate %1 is not trusted yet").arg(m_server->fingerprint())));

    // As the player pastes it from the trust question: upper-case pairs with colons.
    const QString display = formatFingerprint(m_signals.untrusted[0]);
    // Without the colons the next connect would only repeat the plain hex form and prove nothing
    // about the display form.
    ASSERT_TRUE(display.contains(QLatin1Char(':')));
    connectAndWelcome(display);
    signIn();
    // The attempt that ended in the trust question, then the pinned one.
    EXPECT_EQ(m_server->connectionCount(), 2);
}

TEST_F(ServerClientTest, RefusedConnectionIsReportedAndRetried) {
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port; leaving the block destroys the listener, so
        // connecting to that port is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    makeClient();
    // The spaces around the address must be tolerated for the attempt to get as far as a socket
    // error.
    m_client->connectTo(QStringLiteral("  tcp://127.0.0.1:%1 ").arg(closedPort), QString());
    ASSERT_TRUE(waitUntil([&] { return !m_clock.activeSingleShotIntervals().isEmpty(); }));
    EXPECT_EQ(m_clock.activeSingleShotIntervals(), QList<int>{3000});
    EXPECT_EQ(m_client->state(), ServerClient::Offline);
    EXPECT_EQ(m_signals.connectionErrors.size(), 1);
    EXPECT_EQ(m_signals.states,
              (QList<ServerClient::State>{ServerClient::Connecting, ServerClient::Offline}));
    // Code 0 is QAbstractSocket::ConnectionRefusedError.
    EXPECT_TRUE(logText().contains(QStringLiteral("server: socket error 0: ")));
}

TEST_F(ServerClientTest, FailedAttemptsBackOffAndAHelloResetsTheDelay) {
    // A server that drops every connection before the TLS handshake.
    startServer(Transport::Tls);
    m_server->setRefuseConnections(true);
    makeClient();
    m_client->connectTo(m_server->address(), m_server->fingerprint());
    QList<int> delays;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Offline together with one pending timer marks an attempt that has fully failed; only
        // then is its delay read.
        ASSERT_TRUE(waitUntil([&] {
            return m_client->state() == ServerClient::Offline &&
                   m_clock.activeSingleShotIntervals().size() == 1;
        }));
        delays.append(m_clock.activeSingleShotIntervals()[0]);
        EXPECT_TRUE(m_clock.fireNext());
    }
    // The delay doubles from 3000 and is capped: after 24000 comes 30000, not 48000.
    EXPECT_EQ(delays, (QList<int>{3000, 6000, 12000, 24000, 30000, 30000}));
    // The first connect and five retries. The sixth fireNext() has started a seventh attempt that
    // the server has not counted yet, so refusing is switched off before the next wait lets it
    // through.
    EXPECT_EQ(m_server->connectionCount(), 6);

    m_server->setRefuseConnections(false);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    m_server->lastPeer()->close();
    ASSERT_TRUE(waitUntil([&] {
        return m_client->state() == ServerClient::Offline &&
               m_clock.activeSingleShotIntervals().size() == 1;
    }));
    // Without the reset this would still be 30000.
    EXPECT_EQ(m_clock.activeSingleShotIntervals(), QList<int>{3000});
}

} // namespace

namespace {

// The trust question may answer at once, from inside the signal.
TEST_F(ServerClientTest, TrustingFromInsideTheSignalConnectsAgain) {
    startServer(StandInServer::Transport::Tls);
    makeClient();
    QObject::connect(
        m_client.get(), &ServerClient::untrustedCertificate, m_client.get(),
        [&](const QString& fingerprint) { m_client->connectTo(m_server->address(), fingerprint); });
    QObject::connect(
        m_client.get(), &ServerClient::connectionError, m_client.get(),
        [&](const QString&) { m_client->connectTo(m_server->address(), m_server->fingerprint()); });
    m_client->connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    signIn();
    EXPECT_EQ(m_signals.untrusted.size(), 1);
    EXPECT_EQ(m_server->connectionCount(), 2);

    // The same from the mismatch error.
    m_client->connectTo(m_server->address(), QString(64, QLatin1Char('0')));
    ASSERT_TRUE(waitUntil([&] { return m_signals.connectionErrors.size() == 1; }));
    // The test does not call signIn() again: after reconnecting, the client logs in by itself.
    // Waiting for the error first keeps the earlier LoggedIn state from passing for this one.
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
    // Two from before, one with the wrong pin and one from the error handler.
    EXPECT_EQ(m_server->connectionCount(), 4);
}

} // namespace

namespace {

TEST_F(ServerClientTest, ConnectingAgainFromASocketErrorWorks) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    startServer(StandInServer::Transport::Plain);
    makeClient();
    // The handler calls connectTo() while the client is still reporting the failure, so the new
    // attempt must survive whatever the client does after the signal returns.
    QObject::connect(m_client.get(), &ServerClient::connectionError, m_client.get(),
                     [&](const QString&) { m_client->connectTo(m_server->address(), QString()); });
    m_client->connectTo(QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort), QString());
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    EXPECT_EQ(m_signals.connectionErrors.size(), 1);
    // Only the early ping is pending: the failed attempt left no reconnect behind.
    EXPECT_EQ(m_clock.activeSingleShotIntervals(), QList<int>{2000});
}

} // namespace
