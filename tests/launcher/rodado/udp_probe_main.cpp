// One launcher's side of a punch, as a program, so that two of them can run in network
// namespaces of their own:
//   rodado_udp_probe --port P --server ADDR:PORT --match M --side N --exchange FOLDER [--relay]
// Sends hellos, writes its public endpoint to FOLDER/side<N>, waits for the other side's file,
// punches (directly, or through the server's relay), then plays a runtime: 20 datagrams each way
// on the game port. Prints "public …", "punch …" and "runtime sent 20 received N intact yes|no".
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

#include "launcher/core/settings.h"
#include "launcher/rodado/udp_rendezvous.h"

namespace {

// Used both for what is sent and for what is expected, so the two programs have to agree on it.
constexpr int DATAGRAMS = 20;

// Content and length depend on the side and the number, so the receiver can rebuild what it should
// have got. Number 0 has 4 + 64 = 68 bytes and number 19 has 87, so no two of a run are equal.
// With side 1, n = 2 and k = 3 the byte is 111 + 22 + 1 = 134.
QByteArray runtimeDatagram(int side, int n) {
    QByteArray bytes("TQBR");
    for (int k = 0; k < 64 + n; ++k) {
        bytes.append(char((k * 37 + n * 11 + side) & 0xFF));
    }
    return bytes;
}

// Flushed at once, because output to a pipe or file is otherwise held back in a buffer and a
// reader would see the progress late.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

// Everything after the setup runs in signal handlers and timers inside exec(); their captured
// references are to locals of main, which live that long. The exit code is 0 when all datagrams
// came intact, 2 for a bad server endpoint, 3 when the whole run takes too long and 1 for the
// other failures handled here.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(),
                                          QStringLiteral("endpoint"));
    const QCommandLineOption matchOption(QStringLiteral("match"), QString(), QStringLiteral("id"));
    const QCommandLineOption sideOption(QStringLiteral("side"), QString(), QStringLiteral("n"));
    const QCommandLineOption exchangeOption(QStringLiteral("exchange"), QString(),
                                            QStringLiteral("folder"));
    const QCommandLineOption relayOption(QStringLiteral("relay"));
    parser.addOptions(
        {portOption, serverOption, matchOption, sideOption, exchangeOption, relayOption});
    parser.process(app);
    // Named after the side, so two probes that share the exchange folder keep separate settings.
    settings::open(parser.value(exchangeOption) + QStringLiteral("/probe-") +
                   parser.value(sideOption) + QStringLiteral(".ini"));

    const auto port = quint16(parser.value(portOption).toUInt());
    const int side = parser.value(sideOption).toInt();
    const QString match = parser.value(matchOption);
    QHostAddress server;
    quint16 serverPort = 0;
    if (!UdpRendezvous::parseEndpoint(parser.value(serverOption), &server, &serverPort)) {
        say(QStringLiteral("bad --server"));
        return 2;
    }
    const QString exchange = parser.value(exchangeOption);
    const QString mine = QStringLiteral("%1/side%2").arg(exchange).arg(side);
    // Sides are 1 and 2, so 3 - side is always the other one.
    const QString theirs = QStringLiteral("%1/side%2").arg(exchange).arg(3 - side);

    UdpRendezvous rendezvous;
    QString error;
    if (!rendezvous.bind(port, QHostAddress::AnyIPv4, &error)) {
        say(error);
        return 1;
    }
    // Limits the whole run. The wait for the other side's file has no limit of its own and would
    // go on forever if that program never started.
    QTimer::singleShot(30000, &app, [] {
        say(QStringLiteral("timed out"));
        QCoreApplication::exit(3);
    });
    QObject::connect(&rendezvous, &UdpRendezvous::helloTimedOut, [] {
        say(QStringLiteral("hello timed out"));
        QCoreApplication::exit(1);
    });
    QObject::connect(&rendezvous, &UdpRendezvous::helloAcked, [&](const QString& endpoint, int) {
        say(QStringLiteral("public ") + endpoint);
        // Written under another name and then renamed, so the other side, which polls for the
        // final name, can't read a half-written endpoint. QFile::rename does not replace an
        // existing file, so each run needs a folder without side files from an earlier one.
        QFile file(mine + QStringLiteral(".tmp"));
        file.open(QIODevice::WriteOnly);
        file.write(endpoint.toUtf8());
        file.close();
        QFile::rename(mine + QStringLiteral(".tmp"), mine);
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            QFile peer(theirs);
            if (!peer.open(QIODevice::ReadOnly)) {
                return;
            }
            // Stopped before the punch begins, or the next tick would find the file again and
            // start another.
            poll->stop();
            const QString peerEndpoint = QString::fromUtf8(peer.readAll()).trimmed();
            // The relay has no use for the peer's endpoint, but waiting for the file still shows
            // that the other side has got its own answer. Both derive the same key from the match
            // id.
            if (parser.isSet(relayOption)) {
                rendezvous.useRelay(match, QStringLiteral("key-") + match, side, 8000);
            } else {
                rendezvous.startPunch(match, QStringLiteral("key-") + match, side, QString(),
                                      peerEndpoint, 8000);
            }
        });
        poll->start(50);
    });
    QUdpSocket* runtime = nullptr;
    QList<QByteArray> received;
    QObject::connect(
        &rendezvous, &UdpRendezvous::punchDone,
        [&](bool ok, int rtt, const QString& remote, const QString& via) {
            say(QStringLiteral("punch %1 rtt %2 remote %3 via %4")
                    .arg(ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                    .arg(rtt)
                    .arg(remote, via));
            if (!ok) {
                QCoreApplication::exit(1);
                return;
            }
            // The launcher hands the port to the runtime, which talks to the remote.
            QHostAddress address;
            quint16 remotePort = 0;
            UdpRendezvous::parseEndpoint(remote, &address, &remotePort);
            // The address and port are copied because this handler has returned by the time the
            // timer fires.
            QTimer::singleShot(300, &app, [&, address, remotePort] {
                // Must come before the bind below: the runtime takes over the same local port, the
                // one the other side has been told to reach.
                rendezvous.release();
                runtime = new QUdpSocket(&app);
                runtime->bind(QHostAddress::AnyIPv4, port);
                QObject::connect(runtime, &QUdpSocket::readyRead, [&] {
                    // One signal can stand for several waiting datagrams, so all of them are
                    // taken.
                    while (runtime->hasPendingDatagrams()) {
                        received.append(runtime->receiveDatagram().data());
                    }
                });
                auto* sender = new QTimer(&app);
                int sent = 0;
                // The counter is copied into the handler and kept there between ticks, hence
                // mutable. Ticks 1 to 20 send numbers 0 to 19, and the next one stops the timer.
                QObject::connect(
                    sender, &QTimer::timeout, [&, sender, address, remotePort, sent]() mutable {
                        if (sent < DATAGRAMS) {
                            runtime->writeDatagram(runtimeDatagram(side, sent++), address,
                                                   remotePort);
                            return;
                        }
                        sender->stop();
                        // The other side may have started later, so its last datagrams get another
                        // 1.5 seconds to arrive.
                        QTimer::singleShot(1500, &app, [&] {
                            // Strict on purpose of the comparison by index: a lost, repeated or
                            // reordered datagram each gives "no". The count is checked first,
                            // which keeps the index within the list.
                            bool intact = received.size() == DATAGRAMS;
                            for (int n = 0; intact && n < DATAGRAMS; ++n) {
                                intact = received[n] == runtimeDatagram(3 - side, n);
                            }
                            say(QStringLiteral("runtime sent %1 received %2 intact %3")
                                    .arg(DATAGRAMS)
                                    .arg(received.size())
                                    .arg(intact ? QStringLiteral("yes") : QStringLiteral("no")));
                            QCoreApplication::exit(intact ? 0 : 1);
                        });
                    });
                // Give the other side time to hand its port over too.
                QTimer::singleShot(1200, sender, [sender] { sender->start(20); });
            });
        });
    // Comes after all the connections, so no signal of the rendezvous finds its handler missing.
    rendezvous.startHello(server, serverPort, QStringLiteral("token-%1").arg(side), match,
                          QString(), 8000);
    return app.exec();
}
