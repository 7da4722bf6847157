/*
 * Checks how the client cuts the byte stream from the server into lines and turns each line into
 * one message. The tests write raw bytes through the server's peer, so they decide where a write
 * ends and can send text that is not valid JSON. What comes out is read from the recorded signals,
 * the client's state and the launcher log. The cases cover split and joined lines, lines that
 * cannot be used, the size limit and a listener that disconnects in the middle of a batch.
 */
#include "tests/launcher/rodado/server_client_fixture.h"

namespace {

using Transport = StandInServer::Transport;

// The client sends pings on its own, so a pong can turn up anywhere among the messages and would
// upset exact comparisons.
QStringList withoutPongs(QStringList types) {
    types.removeAll(QStringLiteral("pong"));
    return types;
}

TEST_F(ServerClientTest, LinesSplitOrJoinedAcrossReadsGiveOneMessageEach) {
    startServer(Transport::Plain);
    connectAndWelcome();
    StandInPeer* peer = m_server->lastPeer();
    peer->sendRaw(R"({"type":"a"})"
                  "\n"
                  R"({"type":"b"})"
                  "\r\n\n   \n");
    // The three are welcome, a and b. The CRLF ending belongs to b, and the empty line and the
    // line of spaces give no message.
    ASSERT_TRUE(waitUntil([&] { return withoutPongs(m_signals.messageTypes()).size() == 3; }));
    for (const QByteArray& part : {QByteArray(R"({"ty)"), QByteArray(R"(pe":)"),
                                   QByteArray(R"( "c" }  )"), QByteArray("\n")}) {
        peer->sendRaw(part);
        // The pause lets each piece be read on its own. The message is complete only when the last
        // piece, a single newline, arrives.
        spinEvents(20);
    }
    ASSERT_TRUE(waitUntil([&] { return withoutPongs(m_signals.messageTypes()).size() == 4; }));
    EXPECT_EQ(withoutPongs(m_signals.messageTypes()),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("c")}));
}

TEST_F(ServerClientTest, BadLinesAreSkippedSilentlyAndTheConnectionStays) {
    startServer(Transport::Plain);
    connectAndWelcome();
    // The later comparison with this copy shows that skipping a line writes nothing to the log.
    const QString logBefore = logText();
    // Nesting far deeper than any parser should follow.
    m_server->lastPeer()->sendRaw(QByteArray("{\"a\":") + QByteArray(30000, '[') + "\n");
    // Each line fails in its own way: no JSON, an array, a bare string, an unfinished object, two
    // objects on one line and invalid UTF-8. Lines are handled in order, so once "after" has
    // arrived all of these have been dealt with.
    m_server->lastPeer()->sendRaw("not json\n[1,2]\n\"text\"\n{\"type\":\n{}{}\n"
                                  "\xff\xfe\n"
                                  R"({"type":"after"})"
                                  "\n");
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("after")); }));
    EXPECT_EQ(withoutPongs(m_signals.messageTypes()),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("after")}));
    EXPECT_EQ(m_client->state(), ServerClient::Rodado);
    EXPECT_EQ(logText(), logBefore);
}

// A notice line padded so that its first `prefixBytes` bytes come without a newline.
QByteArray paddedNoticePrefix(qsizetype prefixBytes) {
    // The opening text counts towards the size. It is 25 bytes long, so a prefix of 65536 bytes
    // gets 65511 letters of padding; prefixBytes must not be smaller than 25.
    QByteArray line = R"({"type":"notice","text":")";
    line.append(QByteArray(prefixBytes - line.size(), 'x'));
    return line;
}

TEST_F(ServerClientTest, IncompleteLineLimitIsExactly64KiB) {
    startServer(Transport::Plain);
    connectAndWelcome();
    StandInPeer* peer = m_server->lastPeer();

    // 65536 bytes without a newline are kept; the rest of the line then completes it.
    peer->sendRaw(paddedNoticePrefix(ServerClient::MAX_LINE_BYTES));
    // Gives the client time to hold the whole unfinished prefix before the end of the line
    // follows.
    spinEvents(100);
    // The finished line is longer than 65536 bytes and is still accepted, because the limit
    // applies to data that waits for its newline.
    peer->sendRaw("\"}\n");
    ASSERT_TRUE(
        waitUntil([&] { return m_signals.messageTypes().contains(QStringLiteral("notice")); }));
    EXPECT_EQ(m_client->state(), ServerClient::Rodado);
    EXPECT_FALSE(logText().contains(QStringLiteral("line too long")));

    // One byte more drops the connection, and a reconnect follows.
    peer->sendRaw(paddedNoticePrefix(ServerClient::MAX_LINE_BYTES + 1));
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    EXPECT_TRUE(logText().contains(QStringLiteral("server: line too long, dropping connection")));
    // The reconnect waits on the manual clock, so it cannot start until the test advances the time
    // by the full 3 seconds.
    EXPECT_EQ(m_clock.activeSingleShotIntervals(), QList<int>{3000});
    m_clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    EXPECT_EQ(m_server->connectionCount(), 2);
}

TEST_F(ServerClientTest, ListenerThatReconnectsMidBatchStopsTheOldBatch) {
    startServer(Transport::Plain);
    connectAndWelcome();
    int seen = 0;
    QObject::connect(m_client.get(), &ServerClient::message, m_client.get(),
                     [&](const QJsonObject& msg) {
                         if (msg.value(QStringLiteral("type")).toString() == QLatin1String("go")) {
                             ++seen;
                             m_client->disconnectFrom();
                         }
                     });
    // Both lines go out in one write so that the second is already waiting when the listener
    // disconnects during the first.
    m_server->lastPeer()->sendRaw(R"({"type":"go"})"
                                  "\n"
                                  R"({"type":"go"})"
                                  "\n");
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Offline; }));
    // Leaves time for a late second delivery, which would raise seen to 2.
    spinEvents(50);
    EXPECT_EQ(seen, 1);
}

} // namespace
