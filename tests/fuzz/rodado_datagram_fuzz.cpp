// What reaches the launcher from the network besides the server's lines: UDP datagrams at the
// rendezvous while it punches and pings, router answers and device descriptions, and spectator
// feed records.
#include <QByteArray>
#include <QCoreApplication>
#include <QUdpSocket>
#include <QUrl>

#include <cstdint>

#include "launcher/core/settings.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/udp_rendezvous.h"
#include "launcher/rodado/upnp_messages.h"
#include "tests/fuzz/temp_file.h"

namespace {

// Rig sets up once what all inputs share: the Qt application, a rendezvous already punching, and a
// socket posing as its peer. Each input first travels as a real UDP datagram over loopback, then
// goes straight to the router-answer parsers and the feed reader. The rig is static, so rendezvous
// and feed state carries over from one input to the next.
struct Rig {
    Rig() {
        // QCoreApplication keeps references to argc and argv, so they must outlive the
        // constructor.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        settings::open(QString::fromStdString(fuzz::ScratchPath("launcher.ini")));
        rendezvous = new UdpRendezvous;
        rendezvous->bind(0, QHostAddress::LocalHost);
        // Bound before the punch starts, because the peer address given there contains this
        // socket's port.
        sender.bind(QHostAddress::LocalHost, 0);
        port = rendezvous->boundPort();
        rendezvous->startPunch(QStringLiteral("m"), QStringLiteral("k"), 1,
                               QStringLiteral("127.0.0.1:%1").arg(sender.localPort()), QString(),
                               1 << 30);
    }
    QCoreApplication* app;
    UdpRendezvous* rendezvous;
    QUdpSocket sender;
    quint16 port = 0;
    FeedLink feed{FeedLink::SpectatorSide};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    rig.sender.writeDatagram(bytes.left(4096), QHostAddress::LocalHost, rig.port);
    // Qt reports arriving datagrams through the event loop, which nothing else here runs; without
    // this call the rendezvous would not get to read what was sent.
    QCoreApplication::processEvents();

    upnp::answerLocation(bytes);
    upnp::chooseService(bytes, QUrl(QStringLiteral("http://10.0.0.1:5000/root.xml")));
    upnp::xmlField(QString::fromUtf8(bytes), QStringLiteral("NewExternalIPAddress"));
    upnp::isPublicAddress(QString::fromLatin1(bytes.left(64)));
    feedRecordsLength(bytes);
    rig.feed.deliver(bytes);
    return 0;
}
