#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include "launcher/games/feed_token.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/socket_owner.h"
#include "launcher/rodado/tunnel_bridge.h"
#include "tests/launcher/rodado/server_client_fixture.h"

namespace {

QByteArray record(const QByteArray& payload) {
    QByteArray bytes;
    bytes.append(char(payload.size() & 0xFF));
    bytes.append(char(payload.size() >> 8));
    return bytes + payload;
}

TEST(FeedRecords, LengthOfTheLeadingWholeRecords) {
    EXPECT_EQ(feedRecordsLength(QByteArray::fromHex("0300616263020078")), 5);
    EXPECT_EQ(feedRecordsLength(QByteArray::fromHex("0000")), 2);
    EXPECT_EQ(feedRecordsLength(QByteArray(1, '\x05')), 0);
    EXPECT_EQ(feedRecordsLength(QByteArray()), 0);
}

class FeedLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApplication(); }

    // A local connection that opens with `greeting` (the runtime's: the feed token).
    static QTcpSocket* connectRuntime(const FeedLink& link,
                                      const QByteArray& greeting = feedToken()) {
        auto* socket = new QTcpSocket;
        const QStringList parts = link.address().split(QLatin1Char(':'));
        socket->connectToHost(QHostAddress(parts[0]), quint16(parts[1].toUInt()));
        EXPECT_TRUE(socket->waitForConnected(3000));
        socket->write(greeting);
        return socket;
    }

    // Other local processes: one says nothing, one a wrong token, one the token too late after
    // other bytes. Each then offers records of its own.
    static std::vector<std::unique_ptr<QTcpSocket>> strangers(const FeedLink& link) {
        QByteArray wrong = feedToken();
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const QByteArray& greeting : {QByteArray(), wrong, "x" + feedToken()}) {
            sockets.emplace_back(connectRuntime(link, greeting));
        }
        for (const auto& socket : sockets) {
            socket->write(record("forged"));
        }
        return sockets;
    }

    static bool allClosed(const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
        for (const auto& socket : sockets) {
            if (socket->state() != QAbstractSocket::UnconnectedState) {
                return false;
            }
        }
        return true;
    }
};

TEST(FeedToken, IsSecretShapedAndTheSameForTheWholeProcess) {
    const QByteArray token = feedToken();
    EXPECT_EQ(token.size(), 32);
    EXPECT_EQ(QByteArray::fromHex(token).toHex(), token);
    EXPECT_EQ(feedToken(), token);
}

TEST_F(FeedLinkTest, PlayerSideHandsOnPacketsOfWholeRecords) {
    FeedLink link(FeedLink::PlayerSide);
    ASSERT_TRUE(link.listen());
    QList<QByteArray> packets;
    QObject::connect(&link, &FeedLink::outgoing, [&](const QByteArray& p) { packets.append(p); });
    std::unique_ptr<QTcpSocket> runtime(connectRuntime(link));
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes += record(QByteArray(10, char('a' + i % 26)));
    }
    bytes += record(QByteArray(10000, 'z'));
    bytes += QByteArray::fromHex("0500aa"); // incomplete: stays for the next flush
    runtime->write(bytes);
    ASSERT_TRUE(waitUntil([&] {
        qint64 total = 0;
        for (const QByteArray& p : packets) {
            total += p.size();
        }
        return total == 3000 * 12 + 10002;
    }));
    ASSERT_EQ(packets.size(), 5);
    EXPECT_EQ(packets[0].size(), 768 * 12);
    EXPECT_EQ(packets[1].size(), 768 * 12);
    EXPECT_EQ(packets[2].size(), 768 * 12);
    EXPECT_EQ(packets[3].size(), 696 * 12);
    EXPECT_EQ(packets[4].size(), 10002);
    EXPECT_EQ(link.bytesPassed(), 3000 * 12 + 10002);
    EXPECT_EQ(packets.join(), bytes.left(3000 * 12 + 10002));
}

TEST_F(FeedLinkTest, SpectatorSideGivesALateRuntimeTheBacklog) {
    FeedLink link(FeedLink::SpectatorSide);
    ASSERT_TRUE(link.listen());
    const QByteArray first = record("one") + record("two");
    const QByteArray second = record("three");
    link.deliver(first);
    link.deliver(second);
    link.deliver(record("bad").left(3)); // not whole records: dropped
    link.deliver(QByteArray());
    std::unique_ptr<QTcpSocket> runtime(connectRuntime(link));
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        received += runtime->readAll();
        return received.size() >= first.size() + second.size();
    }));
    const QByteArray later = record("four");
    link.deliver(later);
    ASSERT_TRUE(waitUntil([&] {
        received += runtime->readAll();
        return received.size() >= first.size() + second.size() + later.size();
    }));
    EXPECT_EQ(received, first + second + later);
    // The backlog stops at 16 MiB: a delivery beyond it is dropped, a smaller later one taken.
    const QByteArray big = record(QByteArray(60000, 'x')).repeated(280);
    link.deliver(big);
    const qint64 before = link.bytesPassed();
    link.deliver(big);
    EXPECT_EQ(link.bytesPassed(), before);
    link.deliver(later);
    EXPECT_EQ(link.bytesPassed(), before + later.size());
}

// Another local connection to the player's feed is closed unread: nothing of it reaches the
// server and the game's own connection keeps going.
TEST_F(FeedLinkTest, PlayerSideServesOnlyTheConnectionWithTheToken) {
    FeedLink link(FeedLink::PlayerSide);
    link.setTokenWaitMs(300);
    ASSERT_TRUE(link.listen());
    QByteArray passed;
    QObject::connect(&link, &FeedLink::outgoing, [&](const QByteArray& p) { passed += p; });
    std::unique_ptr<QTcpSocket> runtime(connectRuntime(link));
    runtime->write(record("one") + QByteArray::fromHex("0300"));
    ASSERT_TRUE(waitUntil([&] { return passed == record("one"); })) << passed.toHex().data();
    const auto others = strangers(link);
    ASSERT_TRUE(waitUntil([&] { return allClosed(others); }));
    // The record the game had begun before the strangers came is still whole.
    runtime->write("two" + record("three"));
    const QByteArray expected = record("one") + record("two") + record("three");
    ASSERT_TRUE(waitUntil([&] { return passed.size() >= expected.size(); }));
    EXPECT_EQ(passed, expected);
    EXPECT_EQ(runtime->state(), QAbstractSocket::ConnectedState);
}

// Another local connection to a watcher's feed gets nothing of the match, now or later, and the
// watching game's connection goes on receiving it.
TEST_F(FeedLinkTest, SpectatorSideWritesOnlyToTheConnectionWithTheToken) {
    FeedLink link(FeedLink::SpectatorSide);
    link.setTokenWaitMs(300);
    ASSERT_TRUE(link.listen());
    const QByteArray early = record("early");
    link.deliver(early);
    std::unique_ptr<QTcpSocket> runtime(connectRuntime(link));
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        received += runtime->readAll();
        return received == early;
    }));
    const auto others = strangers(link);
    QByteArray leaked;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& socket : others) {
            leaked += socket->readAll();
        }
        return allClosed(others);
    }));
    const QByteArray late = record("late");
    link.deliver(late);
    ASSERT_TRUE(waitUntil([&] {
        received += runtime->readAll();
        return received.size() >= early.size() + late.size();
    }));
    for (const auto& socket : others) {
        leaked += socket->readAll();
    }
    EXPECT_EQ(received, early + late);
    EXPECT_TRUE(leaked.isEmpty()) << leaked.toHex().data();
    EXPECT_EQ(runtime->state(), QAbstractSocket::ConnectedState);
}

// A flood of local connections that never send the token: past eight waiting at once the
// oldest ones are closed long before their own time runs out, and the game's connection goes
// on, as does a new one the game makes after the flood.
TEST_F(FeedLinkTest, AFloodOfSilentConnectionsLeavesTheGameConnectionServed) {
    FeedLink link(FeedLink::PlayerSide);
    link.setTokenWaitMs(600000);
    ASSERT_TRUE(link.listen());
    QByteArray passed;
    QObject::connect(&link, &FeedLink::outgoing, [&](const QByteArray& p) { passed += p; });
    std::unique_ptr<QTcpSocket> runtime(connectRuntime(link));
    runtime->write(record("one"));
    ASSERT_TRUE(waitUntil([&] { return passed == record("one"); })) << passed.toHex().data();
    constexpr int FLOOD = 40;
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < FLOOD; ++i) {
        flood.emplace_back(connectRuntime(link, QByteArray()));
        spinEvents(5);
    }
    const auto closed = [&flood](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (flood[i]->state() != QAbstractSocket::UnconnectedState) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(waitUntil([&] { return closed(0, FLOOD - FeedLink::MAX_WAITING); }));
    spinEvents(100);
    for (int i = FLOOD - FeedLink::MAX_WAITING; i < FLOOD; ++i) {
        EXPECT_EQ(flood[i]->state(), QAbstractSocket::ConnectedState) << i;
    }
    runtime->write(record("two"));
    ASSERT_TRUE(waitUntil([&] { return passed.size() >= 2 * record("one").size(); }));
    EXPECT_EQ(passed, record("one") + record("two"));
    EXPECT_EQ(runtime->state(), QAbstractSocket::ConnectedState);

    std::unique_ptr<QTcpSocket> again(connectRuntime(link));
    again->write(record("three"));
    const QByteArray expected = record("one") + record("two") + record("three");
    ASSERT_TRUE(waitUntil([&] { return passed.size() >= expected.size(); }));
    EXPECT_EQ(passed, expected);
}

// Another user's process floods the feed port while the game's connection waits to send its
// token (a game sends it one pump after connecting): the flood closes only its own connections,
// and the game's is served once its token comes.
TEST_F(FeedLinkTest, AnotherUsersFloodCannotPushOutTheGamesWaitingConnection) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "connections of another user need root";
    }
    FeedLink link(FeedLink::SpectatorSide);
    link.setTokenWaitMs(600000);
    ASSERT_TRUE(link.listen());
    link.deliver(record("match"));
    std::unique_ptr<QTcpSocket> game(connectRuntime(link, QByteArray()));
    const quint16 port = quint16(link.address().section(QLatin1Char(':'), 1).toUInt());
    const pid_t flood = fork();
    if (flood == 0) {
        // One more connection than one user may keep waiting, then the wait for the link to
        // close the first: by then it has taken all of them.
        alarm(20);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int first = -1;
        for (int i = 0; i <= FeedLink::MAX_WAITING; ++i) {
            const int one = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(one, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                _exit(3);
            }
            first = first < 0 ? one : first;
        }
        char byte = 0;
        _exit(read(first, &byte, 1) <= 0 ? 0 : 4);
    }
    ASSERT_GT(flood, 0);
    int status = -1;
    EXPECT_TRUE(waitUntil([&] { return waitpid(flood, &status, WNOHANG) == flood; }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    game->write(feedToken());
    QByteArray received;
    EXPECT_TRUE(waitUntil([&] {
        received += game->readAll();
        return received.size() >= record("match").size() ||
               game->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_EQ(received, record("match"));
    EXPECT_EQ(game->state(), QAbstractSocket::ConnectedState);
}

// The owner of a connection's far end, read from the kernel's socket table.
TEST(SocketOwner, TheTableLineOfTheFarEndGivesItsUser) {
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
        "0 1001 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        "
        "0 1002 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        "
        "0 1003 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 oops\n"
        "   4: 0100007F:D433 0100007F:1F90\n";
    const quint32 loopback = 0x7F000001;
    const struct {
        quint16 farEnd; // the far end's port; the listener is 8080 (1F90)
        qint64 user;
    } cases[] = {
        {0xD431, 65534}, // the far end's own line, not the listener's side of it
        {0xD432, -1},    // a uid that is not a number
        {0xD433, -1},    // a short line
        {0xD434, -1},    // not in the table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tcpTableUser(table, loopback, c.farEnd, loopback, 8080), c.user) << c.farEnd;
    }
}

// The game's own connection, made again, replaces the one before it.
TEST_F(FeedLinkTest, ANewConnectionWithTheTokenReplacesTheOldOne) {
    FeedLink link(FeedLink::SpectatorSide);
    ASSERT_TRUE(link.listen());
    link.deliver(record("a"));
    std::unique_ptr<QTcpSocket> first(connectRuntime(link));
    ASSERT_TRUE(waitUntil([&] { return first->bytesAvailable() == 3; }));
    std::unique_ptr<QTcpSocket> second(connectRuntime(link));
    ASSERT_TRUE(waitUntil([&] { return second->bytesAvailable() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(ServerClientTest, TunnelBridgesCarryRuntimeDatagramsThroughTheServer) {
    startServer(StandInServer::Transport::Plain);
    m_server->addAccount(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    connectAndWelcome();
    signIn();
    ManualServerClock bobClock;
    ServerClient bob(nullptr, &bobClock);
    bob.connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return bob.state() == ServerClient::Rodado; }));
    bob.login(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    ASSERT_TRUE(waitUntil([&] { return bob.state() == ServerClient::LoggedIn; }));
    protocol::QueueJoin join;
    join.game = QStringLiteral("tqb");
    join.mode = QStringLiteral("vs");
    m_client->send(protocol::toJson(join));
    bob.send(protocol::toJson(join));
    ASSERT_TRUE(waitUntil([&] {
        return m_server->peers().size() == 2 && !m_server->peers()[0]->match.isEmpty() &&
               !m_server->peers()[1]->match.isEmpty();
    }));

    // Two fake runtimes on their game ports, each talking to its bridge.
    QUdpSocket runtimeA;
    QUdpSocket runtimeB;
    ASSERT_TRUE(runtimeA.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(runtimeB.bind(QHostAddress::LocalHost, 0));
    TunnelBridge bridgeA(m_client.get(), runtimeA.localPort());
    TunnelBridge bridgeB(&bob, runtimeB.localPort());
    ASSERT_TRUE(bridgeA.open());
    ASSERT_TRUE(bridgeB.open());
    QList<QByteArray> sent;
    for (int i = 0; i < 20; ++i) {
        QByteArray datagram("TQBR");
        for (int k = 0; k < 100 + i; ++k) {
            datagram.append(char((k * 31 + i) & 0xFF));
        }
        sent.append(datagram);
        runtimeA.writeDatagram(datagram, QHostAddress::LocalHost, bridgeA.port());
    }
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram("not the runtime", QHostAddress::LocalHost, bridgeA.port());
    QList<QByteArray> received;
    ASSERT_TRUE(waitUntil([&] {
        while (runtimeB.hasPendingDatagrams()) {
            received.append(runtimeB.receiveDatagram().data());
        }
        return received.size() >= 20;
    }));
    EXPECT_EQ(received, sent);
    spinEvents(100);
    EXPECT_EQ(bridgeA.packetsOut(), 20u);
    EXPECT_EQ(bridgeB.packetsIn(), 20u);
    EXPECT_FALSE(runtimeB.hasPendingDatagrams());
}

} // namespace
