// The rendezvous on loopback: startPunch to punchDone, directly and through a relay that delays
// each way by 20 ms; one datagram through the tunnel bridges and the server beside a plain
// loopback datagram; the feed link from a runtime's write to the packet for the server.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <functional>

#include "launcher/core/settings.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/tunnel_bridge.h"
#include "launcher/rodado/udp_rendezvous.h"
#include "tests/fixtures/server/manual_clock.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"

namespace {

const QHostAddress LOOPBACK(QHostAddress::LocalHost);

// Can be called by every benchmark: the static flag lets the settings be opened once per process,
// and the static folder stays until exit.
void setUp() {
    static QTemporaryDir dir;
    static bool done = false;
    if (!done) {
        ensureQtApplication();
        settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
        done = true;
    }
}

// Sleeps in the event loop until something happens, so a measured hop costs no polling delay.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    // Only limits the sleep so that the deadline gets checked; an arriving datagram wakes the loop
    // by itself.
    wake.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Binding to port 0 lets the system choose. The probe closes on return, which leaves the number
// free for the caller to bind.
quint16 freePort() {
    QUdpSocket probe;
    probe.bind(LOOPBACK, 0);
    return probe.localPort();
}

// Forwards between two endpoints after a delay each way.
class DelayRelay : public QObject {
public:
    DelayRelay(quint16 a, quint16 b, int delayMs) : m_a(a), m_b(b), m_delayMs(delayMs) {
        m_socket.bind(LOOPBACK, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = m_socket.receiveDatagram();
                // The sender's port decides the direction. With a at 5001 and b at 5002, a
                // datagram from 5001 goes to 5002, and one from any other port goes to 5001.
                const quint16 to = d.senderPort() == m_a ? m_b : m_a;
                // Each datagram has its own timer, so several can be under way at once and the
                // delay does not add up. The bytes are captured by value because d ends with this
                // pass, and naming the relay as context drops pending sends when it is destroyed.
                QTimer::singleShot(m_delayMs, this, [this, data = d.data(), to] {
                    m_socket.writeDatagram(data, LOOPBACK, to);
                });
            }
        });
    }
    // Both sides are given this same address, so each takes the relay for its peer.
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_socket.localPort()); }

private:
    QUdpSocket m_socket;
    quint16 m_a, m_b;
    int m_delayMs;
};

// Times a punch from the first startPunch until both sides have reported punchDone. Each iteration
// uses fresh sockets and ports, so no state of an earlier punch helps the next.
void punch(benchmark::State& state, int delayMs) {
    setUp();
    for (auto _ : state) {
        UdpRendezvous a;
        UdpRendezvous b;
        a.bind(freePort(), LOOPBACK);
        b.bind(freePort(), LOOPBACK);
        DelayRelay relay(a.boundPort(), b.boundPort(), delayMs);
        int done = 0;
        QObject::connect(&a, &UdpRendezvous::punchDone, [&] { ++done; });
        QObject::connect(&b, &UdpRendezvous::punchDone, [&] { ++done; });
        const QString direct = delayMs == 0 ? QStringLiteral("127.0.0.1:%1") : relay.endpoint();
        QElapsedTimer timer;
        timer.start();
        a.startPunch(QStringLiteral("m"), QStringLiteral("k"), 1,
                     delayMs == 0 ? direct.arg(b.boundPort()) : direct, QString(), 10000);
        b.startPunch(QStringLiteral("m"), QStringLiteral("k"), 2,
                     delayMs == 0 ? direct.arg(a.boundPort()) : direct, QString(), 10000);
        // Both sides must finish, so the slower one sets the time.
        waitUntil([&] { return done == 2; }, 15000);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
    }
}
void PunchOnLoopback(benchmark::State& state) {
    punch(state, 0);
}
void PunchThrough40msRoundTrip(benchmark::State& state) {
    // 20 ms each way gives the 40 ms round trip of the name.
    punch(state, 20);
}
BENCHMARK(PunchOnLoopback)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PunchThrough40msRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Mean microseconds of the two datagram benchmarks, compared by main; 0 means not run.
double g_plainUs = 0.0;
double g_tunnelUs = 0.0;

// One datagram from a runtime's socket to another's, returning the microseconds it took.
double oneWay(QUdpSocket& from, QUdpSocket& to, quint16 port) {
    QElapsedTimer timer;
    timer.start();
    from.writeDatagram("TQBR-latency-probe", LOOPBACK, port);
    pumpUntil([&] { return to.hasPendingDatagrams(); }, 5000);
    const double us = double(timer.nsecsElapsed()) * 1e-3;
    // Takes the datagram out of the socket; left there, it would satisfy the next call's wait at
    // once.
    to.receiveDatagram();
    return us;
}

void PlainLoopbackDatagram(benchmark::State& state) {
    setUp();
    QUdpSocket a;
    QUdpSocket b;
    a.bind(LOOPBACK, 0);
    b.bind(LOOPBACK, 0);
    double total = 0;
    for (auto _ : state) {
        const double us = oneWay(a, b, b.localPort());
        total += us;
        state.SetIterationTime(us * 1e-6);
    }
    g_plainUs = total / double(state.iterations());
}
BENCHMARK(PlainLoopbackDatagram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Puts two signed-in players in one match and times runtimeA to bridgeA, through ann, the server
// and bob, to bridgeB and runtimeB. Server and clients share this thread, so every wait has to run
// the event loop for all of them.
void TunnelledDatagram(benchmark::State& state) {
    setUp();
    StandInServer server(StandInServer::Transport::Plain);
    server.listen();
    server.addAccount(QStringLiteral("ann"), QStringLiteral("ann-pass"));
    server.addAccount(QStringLiteral("bob"), QStringLiteral("bob-pass"));
    ManualServerClock clockA;
    ManualServerClock clockB;
    ServerClient ann(nullptr, &clockA);
    ServerClient bob(nullptr, &clockB);
    for (auto [client, name] : {std::pair{&ann, "ann"}, std::pair{&bob, "bob"}}) {
        client->connectTo(server.address(), QString());
        waitUntil([&] { return client->state() == ServerClient::Rodado; });
        client->login(QString::fromLatin1(name),
                      QString::fromLatin1(name) + QStringLiteral("-pass"));
        waitUntil([&] { return client->state() == ServerClient::LoggedIn; });
        protocol::QueueJoin join;
        join.game = QStringLiteral("tqb");
        join.mode = QStringLiteral("vs");
        client->send(protocol::toJson(join));
    }
    // The bridges are opened only after the server has put both players in a match. The size is
    // tested first, so the two indexes below are valid.
    waitUntil([&] {
        return server.peers().size() == 2 && !server.peers()[0]->match.isEmpty() &&
               !server.peers()[1]->match.isEmpty();
    });
    QUdpSocket runtimeA;
    QUdpSocket runtimeB;
    runtimeA.bind(LOOPBACK, 0);
    runtimeB.bind(LOOPBACK, 0);
    // Declared after the clients they point to, so the bridges are destroyed first.
    TunnelBridge bridgeA(&ann, runtimeA.localPort());
    TunnelBridge bridgeB(&bob, runtimeB.localPort());
    bridgeA.open();
    bridgeB.open();
    double total = 0;
    for (auto _ : state) {
        // The same measurement as the plain one with only the target port changed, so the
        // difference of the means is the cost of the tunnel.
        const double us = oneWay(runtimeA, runtimeB, bridgeA.port());
        total += us;
        state.SetIterationTime(us * 1e-6);
    }
    g_tunnelUs = total / double(state.iterations());
}
BENCHMARK(TunnelledDatagram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void FeedWriteToPacket(benchmark::State& state) {
    setUp();
    FeedLink link(FeedLink::PlayerSide);
    link.listen();
    int packets = 0;
    QObject::connect(&link, &FeedLink::outgoing, [&] { ++packets; });
    QTcpSocket runtime;
    // The address reads host:port, and just the port is used. It is asked for after listen(), when
    // the port is known.
    const QStringList parts = link.address().split(QLatin1Char(':'));
    runtime.connectToHost(LOOPBACK, quint16(parts[1].toUInt()));
    runtime.waitForConnected(3000);
    // Runs the loop for a moment so that the link can accept the connection before the first timed
    // write.
    spinEvents(50);
    for (auto _ : state) {
        const int before = packets;
        QElapsedTimer timer;
        timer.start();
        runtime.write(QByteArray::fromHex("0400") + "feed");
        // Hands the bytes to the system now; otherwise the write would wait for the next turn of
        // the event loop.
        runtime.flush();
        pumpUntil([&] { return packets > before; }, 5000);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
    }
}
BENCHMARK(FeedWriteToPacket)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Both means are needed for the ratio: 120 us through the tunnel and 30 us plain print as 90
    // us added and 4.0x.
    if (g_plainUs > 0 && g_tunnelUs > 0) {
        std::printf("tunnel adds %.0f us per datagram (%.0f us vs %.0f us plain, %.1fx)\n",
                    g_tunnelUs - g_plainUs, g_tunnelUs, g_plainUs, g_tunnelUs / g_plainUs);
    }
    benchmark::Shutdown();
    return 0;
}
