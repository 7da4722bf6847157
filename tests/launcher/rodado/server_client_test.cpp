#include "tests/launcher/rodado/server_client_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "launcher/rodado/protocol_session.h"

namespace {

using Transport = StandInServer::Transport;

// An empty "re" is still sent as a field; it stands for an error that answers no particular
// request.
QJsonObject errorMessage(const char* code, const char* re, const char* text) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                       {QStringLiteral("code"), QLatin1String(code)},
                       {QStringLiteral("re"), QLatin1String(re)},
                       {QStringLiteral("message"), QLatin1String(text)}};
}

TEST_F(ServerClientTest, PlainConnectionSaysHelloAndGetsWelcome) {
    startServer(Transport::Plain);
    // The number 5 among the features checks that an entry which is not a string does no harm to
    // the others.
    m_server->setWelcomeFields(
        QJsonObject{{QStringLiteral("udp_port"), 7900},
                    {QStringLiteral("features"), QJsonArray{QStringLiteral("koth"), 5}}});
    makeClient();
    // A send without a connection returns -1 and uses up no number: the hello that follows still
    // has id 1.
    EXPECT_EQ(m_client->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("x")}}), -1);
    connectAndWelcome();

    ASSERT_GE(serverLines().size(), 1);
    // QJsonObject writes its keys in sorted order, so the whole line can be compared byte by byte.
    EXPECT_EQ(serverLines()[0], QByteArray(R"({"client":"brux-launcher","features":["koth"],)"
                                           R"("id":1,"os":"windows","proto":1,"type":"hello",)"
                                           R"("version":"1.0.9"})"));
    // The first ping follows the welcome directly, without any move of the manual clock.
    ASSERT_TRUE(waitUntil([&] { return serverLines().size() >= 2; }));
    EXPECT_EQ(serverLines()[1], QByteArray(R"({"id":2,"type":"ping"})"));
    EXPECT_EQ(m_signals.states,
              (QList<ServerClient::State>{ServerClient::Connecting, ServerClient::Rodado}));
    EXPECT_EQ(m_signals.messageTypes().value(0), QStringLiteral("welcome"));
    EXPECT_EQ(m_client->udpPort(), 7900);
    EXPECT_TRUE(m_client->hasFeature(QStringLiteral("koth")));
    // A feature name has to match in full; the beginning of one is not enough.
    EXPECT_FALSE(m_client->hasFeature(QStringLiteral("kot")));
    EXPECT_EQ(m_client->peerAddress().toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_client->linkType(), QString()); // loopback

    const QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral("server: connecting to 127.0.0.1:%1 (plain)").arg(m_server->port())));
    EXPECT_TRUE(log.contains(QStringLiteral("server: welcome from stand-in 1, 1 online")));
}

TEST_F(ServerClientTest, SendReplacesTheIdAndNumbersRiseAcrossReconnects) {
    startServer(Transport::Plain);
    connectAndWelcome();
    const int id = m_client->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("rodado")},
                                              {QStringLiteral("id"), 999}});
    EXPECT_EQ(id, 3); // hello 1, ping 2
    ASSERT_TRUE(waitUntil([&] { return serverLines().size() >= 3; }));
    // The caller's 999 is gone: send() puts its own number in place of any id it is given.
    EXPECT_EQ(serverLines()[2], QByteArray(R"({"id":3,"type":"rodado"})"));

    m_server->lastPeer()->close();
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    // The stored welcome is cleared with the connection, so its fields cannot be mistaken for
    // those of the next server session.
    EXPECT_EQ(m_client->welcome(), QJsonObject());
    EXPECT_EQ(m_clock.activeSingleShotIntervals(), QList<int>{3000});
    m_clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    ASSERT_GE(serverLines().size(), 1);
    // The lines begin anew with the second connection, but the numbering goes on: hello 1, ping 2,
    // rodado 3 and now hello 4.
    EXPECT_TRUE(serverLines()[0].contains(R"("id":4,)")) << serverLines()[0].toStdString();
}

TEST_F(ServerClientTest, SignInResumesWithTheTokenAndKeepsSecretsOutOfTheLog) {
    startServer(Transport::Plain);
    connectAndWelcome();
    signIn();
    ASSERT_EQ(m_signals.loggedIn.size(), 1);
    EXPECT_EQ(m_client->accountName(), QStringLiteral("alice"));
    EXPECT_EQ(m_client->udpToken(), QStringLiteral("udp-alice"));
    const QString token = m_server->tokenOf(QStringLiteral("alice"));
    ASSERT_FALSE(token.isEmpty());

    m_server->lastPeer()->close();
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    // A dropped connection counts as a logout for listeners, although the token is kept for the
    // next connection.
    EXPECT_EQ(m_signals.loggedOut, 1);
    m_clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
    const QList<QJsonObject> auths = m_server->lastPeer()->receivedOfType(QStringLiteral("auth"));
    // The new connection signs in with one auth message holding the token, with no call to login()
    // by the test.
    ASSERT_EQ(auths.size(), 1);
    EXPECT_EQ(auths[0].value(QStringLiteral("token")).toString(), token);

    m_client->logout();
    // Logging out gives up the account but keeps the connection, so the state falls back to Rodado
    // and not to Offline.
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    EXPECT_EQ(m_signals.loggedOut, 2);
    EXPECT_EQ(m_client->accountName(), QString());

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("server: logged in as alice")));
    // The account name may appear in the log; the password and the token may not.
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret-pass")));
    EXPECT_FALSE(log.contains(token));
}

TEST_F(ServerClientTest, PingRoundTripMatchesOnlyThePendingPing) {
    startServer(Transport::Plain);
    QList<int> pingIds;
    // Returning true tells the server that the message has been dealt with, so it sends no pong of
    // its own and the test controls when and with which id the answer comes.
    m_server->setHandler(QStringLiteral("ping"), [&](StandInPeer*, const QJsonObject& message) {
        pingIds.append(message.value(QStringLiteral("id")).toInt());
        return true; // answered by hand below
    });
    connectAndWelcome();
    ASSERT_TRUE(waitUntil([&] { return pingIds.size() == 1; }));
    // -1 means that no round trip has been measured yet.
    EXPECT_EQ(m_client->rttMs(), -1);

    m_clock.advance(40);
    // Three pongs follow: one with a wrong id, one without an id and the matching one. All three
    // reach the message listeners, which is why the wait counts to 3.
    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                                           {QStringLiteral("id"), pingIds[0] + 7}});
    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}});
    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                                           {QStringLiteral("id"), pingIds[0]}});
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().count(QStringLiteral("pong")) == 3; }));
    // The ping went out at 0 ms and its pong arrived at 40 ms on the client's clock.
    EXPECT_EQ(m_client->rttMs(), 40);

    // The early ping 2 s after the welcome, then every 30 s from the welcome.
    m_clock.advance(1960);
    ASSERT_TRUE(waitUntil([&] { return pingIds.size() == 2; }));
    // 2000 + 27999 = 29999 ms, one short of the 30 second mark, so no ping may have gone out yet.
    // The next step of 1 ms reaches it.
    m_clock.advance(27999);
    spinEvents(50);
    EXPECT_EQ(pingIds.size(), 2);
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return pingIds.size() == 3; }));

    m_server->lastPeer()->close();
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    // The last measured value outlives the connection.
    EXPECT_EQ(m_client->rttMs(), 40);
}

TEST_F(ServerClientTest, ErrorCodesDecideSignalsAndReconnects) {
    // Each row gives an error and how often each signal must come of it, then whether the client
    // tries again once the server closes. A refused resume and a taken name still allow a
    // reconnect; a sign-in elsewhere or a version the server rejects does not.
    const struct {
        QJsonObject error;
        int resumeFailed;
        int kicked;
        int connectionErrors;
        bool reconnects;
    } cases[] = {
        // The rule on "re" comes first, whatever the code.
        {errorMessage("logged_in_elsewhere", "auth", "bad token"), 1, 0, 0, true},
        {errorMessage("logged_in_elsewhere", "", "Signed in elsewhere."), 0, 1, 0, false},
        {errorMessage("proto_mismatch", "hello", "Protocol 2 only."), 0, 0, 1, false},
        {errorMessage("client_outdated", "hello", "Update first."), 0, 0, 1, false},
        {errorMessage("name_taken", "register", "Taken."), 0, 0, 0, true},
    };
    startServer(Transport::Plain);
    for (const auto& c : cases) {
        // Resets the recording for the next row; the client's connections write to the same object
        // and stay valid.
        m_signals = {};
        // The first row leaves a reconnect timer waiting. The second row expects none at its end,
        // so connectTo() has to clear the old timer as well.
        connectAndWelcome();
        m_server->lastPeer()->send(c.error);
        ASSERT_TRUE(
            waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("error")); }));
        EXPECT_EQ(m_signals.resumeFailed, c.resumeFailed);
        EXPECT_EQ(m_signals.kicked.size(), c.kicked);
        EXPECT_EQ(m_signals.connectionErrors.size(), c.connectionErrors);
        if (c.connectionErrors == 1) {
            // The player is shown the server's own text, taken from the message field.
            EXPECT_EQ(m_signals.connectionErrors[0], c.error.value(QStringLiteral("message")));
        }
        m_server->lastPeer()->close();
        ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
        // The clock is not moved here, so a planned reconnect can be seen as one waiting timer and
        // does not start during the check.
        EXPECT_EQ(m_clock.activeSingleShotIntervals().size(), c.reconnects ? 1 : 0)
            << c.error.value(QStringLiteral("code")).toString().toStdString();
    }
    EXPECT_TRUE(logText().contains(
        QStringLiteral("server: error proto_mismatch (hello): Protocol 2 only.")));
}

TEST_F(ServerClientTest, TunnelLinesBypassTheCounterAndTheMessageSignal) {
    startServer(Transport::Plain);
    connectAndWelcome();
    m_client->sendTunnel(QByteArray("\x00\x01\x02\xff", 4)); // not signed in: dropped
    signIn();
    const qsizetype before = serverLines().size();
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    m_client->sendTunnel(QByteArray("\x00\x01\x02\xff", 4));
    const int next =
        m_client->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("rodado")}});
    ASSERT_TRUE(waitUntil([&] { return serverLines().size() >= before + 2; }));
    // The line has no id, and type comes before data, unlike the sorted keys of send(). In base64
    // the bytes 00 01 02 become "AAEC" and the single ff becomes "/w==".
    EXPECT_EQ(serverLines()[before], QByteArray(R"({"type":"tunnel","data":"AAEC/w=="})"));
    EXPECT_TRUE(
        serverLines()[before + 1].contains(QByteArray(R"("id":)") + QByteArray::number(next)));
    // One tunnel line in total shows that the packet sent before signing in never went out and was
    // not kept for later.
    EXPECT_EQ(m_server->lastPeer()->receivedOfType(QStringLiteral("tunnel")).size(), 1);

    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("tunnel")},
                                           {QStringLiteral("data"), QStringLiteral("aGk=")}});
    // The notice is sent after the tunnel line, so once it has arrived the tunnel line has been
    // handled too. "aGk=" decodes to "hi".
    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("notice")}});
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("notice")); }));
    EXPECT_EQ(m_signals.tunnel, QList<QByteArray>{QByteArray("hi")});
    EXPECT_FALSE(m_signals.messageTypes().contains(QStringLiteral("tunnel")));
}

TEST_F(ServerClientTest, PlayersDisconnectStopsReconnectsUntilConnectTo) {
    startServer(Transport::Plain);
    connectAndWelcome();
    signIn();
    m_client->disconnectFrom();
    // The state changes within the call itself, so no wait is needed.
    EXPECT_EQ(m_client->state(), ServerClient::Offline);
    EXPECT_EQ(m_signals.loggedOut, 1);
    EXPECT_TRUE(m_clock.activeSingleShotIntervals().isEmpty());
    EXPECT_EQ(m_client->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("ping")}}), -1);
    // A minute is far beyond the 3 second reconnect delay, so a timer left behind would show up as
    // a second connection.
    m_clock.advance(60000);
    spinEvents(50);
    EXPECT_EQ(m_server->connectionCount(), 1);
    connectAndWelcome();
    EXPECT_EQ(m_client->state(), ServerClient::LoggedIn); // resumed with the token
    EXPECT_EQ(m_server->connectionCount(), 2);
}

TEST_F(ServerClientTest, UnknownAndMissingTypesStillReachListeners) {
    startServer(Transport::Plain);
    connectAndWelcome();
    m_server->lastPeer()->sendRaw(R"({"type":"surprise","x":1})"
                                  "\n"
                                  R"({"no_type":true})"
                                  "\n"
                                  R"({"type":"Welcome"})"
                                  "\n");
    // Five messages are the welcome, the pong to the first ping and the three raw lines.
    ASSERT_TRUE(waitUntil([&] { return m_signals.messages.size() >= 5; }));
    QStringList types = m_signals.messageTypes();
    types.removeAll(QStringLiteral("pong"));
    // Types are case-sensitive: "Welcome" is passed on like any unknown type. A message without a
    // type is listed as an empty string.
    EXPECT_EQ(types, (QStringList{QStringLiteral("welcome"), QStringLiteral("surprise"), QString(),
                                  QStringLiteral("Welcome")}));
    EXPECT_EQ(m_client->state(), ServerClient::Rodado);
}

} // namespace

namespace {

TEST_F(ServerClientTest, RefusedResumeTokenIsDroppedForTheNextConnection) {
    startServer(Transport::Plain);
    makeClient();
    // The token must be set before connecting, so the client is made here and not by
    // connectAndWelcome().
    m_client->setToken(QStringLiteral("stale-token"));
    connectAndWelcome();
    ASSERT_TRUE(waitUntil([&] { return m_signals.resumeFailed == 1; }));
    // A refused token costs only the sign-in; the connection stays open and usable.
    EXPECT_EQ(m_client->state(), ServerClient::Rodado);
    ASSERT_EQ(m_server->lastPeer()->receivedOfType(QStringLiteral("auth")).size(), 1);
    EXPECT_TRUE(m_signals.kicked.isEmpty());
    EXPECT_TRUE(m_signals.connectionErrors.isEmpty());

    m_server->lastPeer()->close();
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    m_clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    // Leaves time for an auth message that should not come, since the refused token must not be
    // tried again.
    spinEvents(50);
    EXPECT_EQ(m_server->connectionCount(), 2);
    EXPECT_TRUE(m_server->lastPeer()->receivedOfType(QStringLiteral("auth")).isEmpty());
    EXPECT_FALSE(logText().contains(QStringLiteral("stale-token")));
}

TEST_F(ServerClientTest, SignInLinesAndRepeatedAccounts) {
    startServer(Transport::Plain);
    connectAndWelcome();
    const int loginId = m_client->login(QStringLiteral("alice"), QStringLiteral("s3cret-pass"));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
    // Numbers start at 1 and each line so far has used one, so the line with id 3 is found at
    // index 2.
    EXPECT_EQ(serverLines().value(loginId - 1),
              QByteArray(R"({"id":3,"name":"alice","password":"s3cret-pass","type":"login"})"));
    // The account reply carries the id of the login request, which lets a caller match the two.
    EXPECT_EQ(m_signals.loggedIn.value(0).value(QStringLiteral("id")).toInt(), loginId);

    // Another account message while signed in replaces the account and signs in again.
    m_server->lastPeer()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("account")},
                                           {QStringLiteral("name"), QStringLiteral("alice2")},
                                           {QStringLiteral("token"), QStringLiteral("t2")}});
    ASSERT_TRUE(waitUntil([&] { return m_signals.loggedIn.size() == 2; }));
    EXPECT_EQ(m_client->accountName(), QStringLiteral("alice2"));

    const int registerId =
        m_client->registerAccount(QStringLiteral("alice"), QStringLiteral("other-pass"));
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("error")); }));
    const QJsonObject error = m_signals.messages.last();
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("name_taken"));
    EXPECT_EQ(error.value(QStringLiteral("id")).toInt(), registerId);
    // A failed registration leaves the player signed in to the present account.
    EXPECT_EQ(m_client->state(), ServerClient::LoggedIn);
}

TEST_F(ServerClientTest, ConnectToWhileSignedInReplacesTheConnection) {
    startServer(Transport::Plain);
    connectAndWelcome();
    signIn();
    // Only the states of the replacement are of interest from here on.
    m_signals.states.clear();
    m_client->connectTo(m_server->address(), QString());
    // The old session ends inside connectTo(), so the logout and the empty account can be checked
    // before any event is processed.
    EXPECT_EQ(m_signals.loggedOut, 1);
    EXPECT_EQ(m_client->account(), QJsonObject());
    EXPECT_TRUE(m_clock.activeSingleShotIntervals().isEmpty()); // no reconnect on top of it
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
    // The client passes through Offline even though a new connection follows at once, and it ends
    // signed in because the token was kept.
    EXPECT_EQ(m_signals.states,
              (QList<ServerClient::State>{ServerClient::Offline, ServerClient::Connecting,
                                          ServerClient::Rodado, ServerClient::LoggedIn}));
    EXPECT_EQ(m_server->connectionCount(), 2);
}

} // namespace

// Server text cannot forge log lines, and a flood of errors is thinned to 20 lines a second.
TEST_F(ServerClientTest, ServerTextInTheLogIsEscapedCutAndThinned) {
    startServer(Transport::Plain);
    connectAndWelcome();
    // Written as it stands, the text after the newline would look like a genuine log line of its
    // own.
    const QString forged =
        QStringLiteral("bad\n2026-01-01 00:00:00.000 server: logged in as admin");
    QJsonObject error = errorMessage("x\r", "auth", "");
    // The added 600 letters take the message beyond the length kept for one field.
    error.insert(QStringLiteral("message"), forged + QString(600, QLatin1Char('y')));
    m_server->lastPeer()->send(error);
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("server: error x")); }));
    const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString errorLine;
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01"))) << line.toStdString();
        if (line.contains(QStringLiteral("server: error"))) {
            errorLine = line;
        }
    }
    EXPECT_TRUE(errorLine.contains(
        QStringLiteral("server: error x\\r (auth): bad\\n2026-01-01 00:00:00.000 server: logged "
                       "in as admin")))
        << errorLine.toStdString();
    // 512 characters of the field are kept, then the mark of the cut.
    const QString kept = logField(error.value(QStringLiteral("message")).toString());
    EXPECT_TRUE(errorLine.endsWith(kept));
    // The forged text has 54 characters, so 512 - 54 = 458 of the letters remain. The newline
    // counts as one character, although it is written as two: the cut is measured before the
    // escaping.
    EXPECT_EQ(kept.count(QLatin1Char('y')), LOG_FIELD_CHARS - forged.size());
    EXPECT_TRUE(kept.endsWith(QChar(0x2026)));

    // 2,000 errors within one second of the client's clock.
    m_clock.advance(1000);
    const qsizetype before = logText().count(QStringLiteral("server: error"));
    QByteArray flood;
    for (int i = 0; i < 2000; ++i) {
        flood +=
            QJsonDocument(errorMessage("spam", "", "again")).toJson(QJsonDocument::Compact) + '\n';
    }
    m_server->lastPeer()->sendRaw(flood);
    // The listeners receive every message, the first error and all 2000 of the flood; only the log
    // is thinned.
    ASSERT_TRUE(waitUntil([&] {
        return m_signals.messages.size() >= 2000 &&
               m_signals.messageTypes().count(QStringLiteral("error")) >= 2001;
    }));
    EXPECT_EQ(logText().count(QStringLiteral("server: error spam")), SERVER_LINES_PER_SECOND);
    // The count of dropped lines is written only when the second is over, so nothing may be there
    // before the clock moves.
    EXPECT_FALSE(logText().contains(QStringLiteral("more server lines dropped")));
    m_clock.advance(1000);
    // 2000 errors less the 20 that were logged leave 1980.
    EXPECT_EQ(logText().count(QStringLiteral("… 1980 more server lines dropped")), 1);
    EXPECT_EQ(logText().count(QStringLiteral("server: error")), before + SERVER_LINES_PER_SECOND);
}

// The escape table for one field.
TEST(ServerLogField, ControlCharactersBecomeEscapes) {
    // Line breaks and tabs get their short escapes, other control characters up to 0x85 a
    // two-digit one, and the line separator U+2028 the longer form with braces. Letters outside
    // ASCII stay as they are. A field of exactly LOG_FIELD_CHARS is left whole; one character more
    // is cut and the ellipsis added after the full length.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain text, ünïcode ok"), QStringLiteral("plain text, ünïcode ok")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QString::fromUtf8("\x1b[31mred\x7f"), QStringLiteral("\\x1b[31mred\\x7f")},
        {QString(QChar(0x85)) + QChar(0x2028), QStringLiteral("\\x85\\u{2028}")},
        {QString(LOG_FIELD_CHARS, QLatin1Char('z')), QString(LOG_FIELD_CHARS, QLatin1Char('z'))},
        {QString(LOG_FIELD_CHARS + 1, QLatin1Char('z')),
         QString(LOG_FIELD_CHARS, QLatin1Char('z')) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logField(c.in), c.out) << c.in.toStdString();
    }
}
