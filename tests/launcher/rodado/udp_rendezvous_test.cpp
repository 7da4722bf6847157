/*
 * Drives UdpRendezvous through real datagrams on loopback, in one process and one thread, with
 * StandInUdp or a raw socket on the other end. Each test binds its objects to free ports, connects
 * to the signals, starts a hello, a punch or the relay, and then lets waitUntil run events until a
 * result arrives. The order matters: binding comes first because the other side needs the port
 * number, and signals are connected before the start call because a punch can finish inside it.
 * Waits are longer than the time given to the operation, so a failed operation shows up as its own
 * result and not as an expired wait.
 */
#include "launcher/rodado/udp_rendezvous.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "launcher/core/settings.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_udp.h"

namespace {

const QHostAddress LOOPBACK(QHostAddress::LocalHost);

// Every test gets a fresh fixture and so its own settings file: the dev/udp_blocked value that one
// test writes goes into a directory that belongs to that test.
class UdpRendezvousTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication();
        ASSERT_TRUE(m_dir.isValid());
        settings::open(m_dir.filePath(QStringLiteral("brux-launcher.ini")));
    }

    // A rendezvous bound to a free loopback port.
    static void bindFree(UdpRendezvous& rendezvous) {
        // Port 0 lets the system pick a free number. The probe has to be closed before the
        // rendezvous binds, since it holds that very port until then.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(LOOPBACK, 0));
        const quint16 port = probe.localPort();
        probe.close();
        QString error;
        ASSERT_TRUE(rendezvous.bind(port, LOOPBACK, &error)) << error.toStdString();
    }
    // Only meaningful after bindFree. The text has the form that parseEndpoint accepts and that
    // the signals report, so it serves both as input and as expected value.
    static QString endpoint(const UdpRendezvous& rendezvous) {
        return QStringLiteral("127.0.0.1:%1").arg(rendezvous.boundPort());
    }

    QTemporaryDir m_dir;
};

// `seen` separates "no signal yet" from "finished without success", as `ok` is false in both
// cases.
struct Done {
    bool ok = false;
    int rtt = -1;
    QString remote;
    QString via;
    bool seen = false;
};

// The lambda keeps the bare pointer, so `done` must live as long as signals can arrive. Call this
// before startPunch: with no valid endpoint the signal comes during that call and would be missed.
void watch(UdpRendezvous& rendezvous, Done* done) {
    QObject::connect(&rendezvous, &UdpRendezvous::punchDone,
                     [done](bool ok, int rtt, const QString& remote, const QString& via) {
                         *done = {ok, rtt, remote, via, true};
                     });
}

// An endpoint is a dotted IPv4 address and a port from 1 to 65535. A host name is refused even
// with a good port, and so is an IPv6 address in brackets. 65535 passes, 65536 does not, and
// trailing letters as in 70x spoil the whole text.
TEST_F(UdpRendezvousTest, EndpointTexts) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"192.168.1.5:7001", true}, {"127.0.0.1:65535", true}, {"host.lan:7001", false},
                 {"[::1]:7001", false},      {":7001", false},          {"10.0.0.1", false},
                 {"10.0.0.1:0", false},      {"10.0.0.1:65536", false}, {"10.0.0.1:70x", false}};
    for (const auto& c : cases) {
        QHostAddress address;
        quint16 port = 0;
        EXPECT_EQ(UdpRendezvous::parseEndpoint(QString::fromLatin1(c.text), &address, &port),
                  c.valid)
            << c.text;
    }
    // Neither endpoint valid: done at once, before startPunch returns; one endpoint twice: one
    // candidate, labelled "lan".
    UdpRendezvous rendezvous;
    bindFree(rendezvous);
    Done done;
    watch(rendezvous, &done);
    rendezvous.startPunch(QStringLiteral("m"), QStringLiteral("k"), 1, QStringLiteral("x:1"),
                          QStringLiteral("::1:5"), 1000);
    EXPECT_TRUE(done.seen);
    EXPECT_FALSE(done.ok);
    // Candidates are read right after the call without running events, so nothing has to answer at
    // 10.1.2.3. The same object takes a second punch after the first has ended.
    rendezvous.startPunch(QStringLiteral("m"), QStringLiteral("k"), 1,
                          QStringLiteral("10.1.2.3:7001"), QStringLiteral("10.1.2.3:7001"), 1000);
    ASSERT_EQ(rendezvous.candidates().size(), 1);
    EXPECT_EQ(rendezvous.candidates().first().label, QStringLiteral("lan"));
}

// Both sides share match and key and differ in the side number, 1 and 2. Each passes the other's
// endpoint as the first of the two, which is why the result is labelled "lan".
TEST_F(UdpRendezvousTest, TwoLaunchersPunchAndPingEachOther) {
    UdpRendezvous a;
    UdpRendezvous b;
    bindFree(a);
    bindFree(b);
    Done doneA;
    Done doneB;
    watch(a, &doneA);
    watch(b, &doneB);
    a.startPunch(QStringLiteral("m1"), QStringLiteral("key"), 1, endpoint(b), QString(), 5000);
    b.startPunch(QStringLiteral("m1"), QStringLiteral("key"), 2, endpoint(a), QString(), 5000);
    ASSERT_TRUE(waitUntil([&] { return doneA.seen && doneB.seen; }, 8000));
    EXPECT_TRUE(doneA.ok);
    EXPECT_TRUE(doneB.ok);
    EXPECT_EQ(doneA.remote, endpoint(b));
    EXPECT_EQ(doneA.via, QStringLiteral("lan"));
    EXPECT_GE(doneA.rtt, 0);
    EXPECT_EQ(a.punchState(), UdpRendezvous::Done);

    // Another key is a stranger: its punches go unanswered and the punch times out.
    UdpRendezvous c;
    bindFree(c);
    Done doneC;
    watch(c, &doneC);
    // Match, side and target are those `b` used with success; only the key differs, so the missing
    // answer can be put down to the key alone.
    c.startPunch(QStringLiteral("m1"), QStringLiteral("other"), 2, endpoint(a), QString(), 600);
    ASSERT_TRUE(waitUntil([&] { return doneC.seen; }, 3000));
    EXPECT_FALSE(doneC.ok);
    EXPECT_TRUE(doneC.remote.isEmpty());
}

// One rendezvous says hello twice, first to a server that answers and then to a silent one; a
// second rendezvous does so with the port blocked by a setting.
TEST_F(UdpRendezvousTest, HellosAcksAndAServerThatStaysSilent) {
    StandInUdp server;
    ASSERT_TRUE(server.listen());
    UdpRendezvous rendezvous;
    bindFree(rendezvous);
    QStringList acked;
    int timedOut = 0;
    QObject::connect(&rendezvous, &UdpRendezvous::helloAcked,
                     [&](const QString& endpoint, int) { acked.append(endpoint); });
    QObject::connect(&rendezvous, &UdpRendezvous::helloTimedOut, [&] { ++timedOut; });
    rendezvous.startHello(LOOPBACK, server.port(), QStringLiteral("tok"), QString(),
                          QStringLiteral("127.0.0.1:1"), 3000);
    ASSERT_TRUE(waitUntil([&] { return acked.size() == 1; }));
    EXPECT_EQ(acked.first(), endpoint(rendezvous));
    // Leaves time for further acks to arrive, so that a signal emitted once per ack would raise
    // the count above 1.
    spinEvents(400);
    EXPECT_EQ(acked.size(), 1); // later acks, if any, change nothing

    server.setSilent(true);
    rendezvous.startHello(LOOPBACK, server.port(), QStringLiteral("tok"), QString(), QString(),
                          500);
    ASSERT_TRUE(waitUntil([&] { return timedOut == 1; }, 3000));
    EXPECT_EQ(acked.size(), 1);

    // A blocked game port: no hello leaves the PC.
    server.setSilent(false);
    // Set before the rendezvous is created and its hello started. The caller still gets
    // helloTimedOut, just as with a server that does not answer.
    settings::setValue(QStringLiteral("dev/udp_blocked"), true);
    UdpRendezvous blocked;
    bindFree(blocked);
    // The server has already counted the hellos from above, so only the difference from this value
    // tells anything.
    const int before = server.hellosReceived();
    int blockedOut = 0;
    QObject::connect(&blocked, &UdpRendezvous::helloTimedOut, [&] { ++blockedOut; });
    blocked.startHello(LOOPBACK, server.port(), QStringLiteral("tok"), QString(), QString(), 500);
    ASSERT_TRUE(waitUntil([&] { return blockedOut == 1; }, 3000));
    EXPECT_EQ(server.hellosReceived(), before);
}

// Both hellos name the match "m7" under different tokens, and both must be acked before either
// side turns to the relay.
TEST_F(UdpRendezvousTest, ThroughTheServersRelay) {
    StandInUdp server;
    ASSERT_TRUE(server.listen());
    UdpRendezvous a;
    UdpRendezvous b;
    bindFree(a);
    bindFree(b);
    int ackedA = 0;
    int ackedB = 0;
    QObject::connect(&a, &UdpRendezvous::helloAcked, [&] { ++ackedA; });
    QObject::connect(&b, &UdpRendezvous::helloAcked, [&] { ++ackedB; });
    a.startHello(LOOPBACK, server.port(), QStringLiteral("ta"), QStringLiteral("m7"), QString(),
                 3000);
    b.startHello(LOOPBACK, server.port(), QStringLiteral("tb"), QStringLiteral("m7"), QString(),
                 3000);
    ASSERT_TRUE(waitUntil([&] { return ackedA == 1 && ackedB == 1; }));
    Done doneA;
    Done doneB;
    watch(a, &doneA);
    watch(b, &doneB);
    // No address is passed: the relay is the server named in startHello, so that call has to come
    // first.
    a.useRelay(QStringLiteral("m7"), QStringLiteral("k7"), 1, 5000);
    b.useRelay(QStringLiteral("m7"), QStringLiteral("k7"), 2, 5000);
    ASSERT_TRUE(waitUntil([&] { return doneA.seen && doneB.seen; }, 8000));
    EXPECT_TRUE(doneA.ok);
    EXPECT_EQ(doneA.via, QStringLiteral("relay"));
    EXPECT_EQ(doneA.remote, QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // The "relay" label alone would not prove the path; the server's own count shows that the
    // datagrams really passed through it.
    EXPECT_GT(server.datagramsRelayed(), 10);
}

// A peer played by a raw socket: punches from a port that is no candidate, acks and pongs by hand.
TEST_F(UdpRendezvousTest, APunchFromAnotherPortBecomesACandidate) {
    UdpRendezvous rendezvous;
    bindFree(rendezvous);
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(LOOPBACK, 0));
    Done done;
    watch(rendezvous, &done);
    // Port 9 gives the list one entry that is not the peer, so a second candidate can come only
    // from the peer's punch.
    rendezvous.startPunch(QStringLiteral("m"), QStringLiteral("k"), 1,
                          QStringLiteral("127.0.0.1:9"), QString(), 5000);
    const QJsonObject punch{{QStringLiteral("type"), QStringLiteral("punch")},
                            {QStringLiteral("match"), QStringLiteral("m")},
                            {QStringLiteral("key"), QStringLiteral("k")},
                            {QStringLiteral("side"), 2}};
    peer.writeDatagram(QJsonDocument(punch).toJson(QJsonDocument::Compact), LOOPBACK,
                       rendezvous.boundPort());
    ASSERT_TRUE(waitUntil([&] { return rendezvous.candidates().size() == 2; }));
    EXPECT_EQ(rendezvous.candidates().last().label, QStringLiteral("public"));
    EXPECT_EQ(rendezvous.candidates().last().port, peer.localPort());
    // The rendezvous now punches the new candidate too and answered ours with an ack.
    QList<QJsonObject> got;
    // `got` lives outside the lambda because the ack and the punch may arrive in different polls,
    // in either order.
    ASSERT_TRUE(waitUntil([&] {
        while (peer.hasPendingDatagrams()) {
            got.append(QJsonDocument::fromJson(peer.receiveDatagram().data()).object());
        }
        int acks = 0, punches = 0;
        for (const QJsonObject& m : got) {
            acks += m.value(QStringLiteral("type")) == QStringLiteral("punch_ack");
            punches += m.value(QStringLiteral("type")) == QStringLiteral("punch");
        }
        return acks >= 1 && punches >= 1;
    }));
    // Ack its punch, then answer three of the five pings: ok on the median of three.
    QJsonObject ack = punch;
    ack.insert(QStringLiteral("type"), QStringLiteral("punch_ack"));
    peer.writeDatagram(QJsonDocument(ack).toJson(QJsonDocument::Compact), LOOPBACK,
                       rendezvous.boundPort());
    int answered = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The waiting condition also plays the peer. A pong is the received ping with its type
            // replaced, so all its other fields go back untouched. Pings after the third are read
            // and left unanswered.
            while (peer.hasPendingDatagrams()) {
                QJsonObject m = QJsonDocument::fromJson(peer.receiveDatagram().data()).object();
                if (m.value(QStringLiteral("type")) == QStringLiteral("ping") && answered < 3) {
                    m.insert(QStringLiteral("type"), QStringLiteral("pong"));
                    peer.writeDatagram(QJsonDocument(m).toJson(QJsonDocument::Compact), LOOPBACK,
                                       rendezvous.boundPort());
                    ++answered;
                }
            }
            return done.seen;
        },
        5000));
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.via, QStringLiteral("public"));
    EXPECT_EQ(done.remote, QStringLiteral("127.0.0.1:%1").arg(peer.localPort()));
}

// Binding again to the port already held succeeds. A bind that fails leaves the object unbound: it
// does not fall back to the earlier port.
TEST_F(UdpRendezvousTest, RebindingKeepsOrReplacesTheSocket) {
    UdpRendezvous rendezvous;
    bindFree(rendezvous);
    const quint16 port = rendezvous.boundPort();
    EXPECT_TRUE(rendezvous.bind(port, LOOPBACK));
    EXPECT_TRUE(rendezvous.isBound());
    QUdpSocket holder;
    // DontShareAddress keeps the port exclusive, so the bind below is sure to fail.
    ASSERT_TRUE(holder.bind(LOOPBACK, 0, QAbstractSocket::DontShareAddress));
    QString error;
    EXPECT_FALSE(rendezvous.bind(holder.localPort(), LOOPBACK, &error));
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Cannot use UDP port %1: ").arg(holder.localPort())));
    EXPECT_FALSE(rendezvous.isBound());
}

} // namespace
