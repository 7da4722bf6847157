/*
 * Finds a working UDP path to the peer over one bound socket and measures it. startHello() repeats
 * a hello until an ack comes or time runs out. startPunch(), useRelay() and useTunnel() differ in
 * the candidates they set; beginPunch() then drives one state machine, Punching to Pinging to
 * Done, with onPunchTick() sending and onDatagram() receiving. The first punch ack picks the
 * remote end, pings to it give the round trip, and finishPunch() reports through punchDone. bind()
 * comes first, as send() drops messages without a socket.
 */
#include "launcher/rodado/udp_rendezvous.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/rodado/net_address.h"
#include "launcher/rodado/protocol_udp.h"

namespace {

constexpr int HELLO_INTERVAL_MS = 250;
constexpr int PUNCH_INTERVAL_MS = 100;
constexpr int PINGS = 5;
// Two of the five pings may be lost: three samples still make a success, two do not.
constexpr int MIN_SAMPLES = 3;
constexpr qint64 LAST_PONG_WAIT_MS = 500;
constexpr qint64 MAX_DATAGRAM = 2048;

} // namespace

UdpRendezvous::UdpRendezvous(QObject* parent)
    : QObject(parent), m_helloTimer(new QTimer(this)), m_punchTimer(new QTimer(this)) {
    m_clock.start();
    m_helloTimer->setInterval(HELLO_INTERVAL_MS);
    m_punchTimer->setInterval(PUNCH_INTERVAL_MS);
    connect(m_helloTimer, &QTimer::timeout, this, &UdpRendezvous::onHelloTick);
    connect(m_punchTimer, &QTimer::timeout, this, &UdpRendezvous::onPunchTick);
}

UdpRendezvous::~UdpRendezvous() {
    release();
}

// The same port and address keep the socket, with its match and any hello under way. Otherwise the
// old socket goes first, even if the new bind then fails, and m_socket is set only once bound.
bool UdpRendezvous::bind(quint16 port, const QHostAddress& address, QString* error) {
    if (m_socket && port == m_boundPort && address == m_boundAddress) {
        return true;
    }
    release();
    auto* socket = new QUdpSocket(this);
    if (!socket->bind(address, port)) {
        if (error) {
            *error = QCoreApplication::translate("UdpRendezvous", "Cannot use UDP port %1: %2")
                         .arg(port)
                         .arg(socket->errorString());
        }
        delete socket;
        return false;
    }
    m_socket = socket;
    m_boundPort = port;
    m_boundAddress = address;
    m_serverBlocked = settings::udpBlocked();
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpRendezvous::onReadyRead);
    launcherLog(QStringLiteral("udp: bound %1:%2").arg(address.toString()).arg(port));
    return true;
}

// Ends hello and punch without emitting a result. Clearing the key makes onDatagram() drop peer
// messages, while the server's address and its measured round trip stay for later use.
void UdpRendezvous::release() {
    m_helloTimer->stop();
    m_punchTimer->stop();
    m_punchState = Idle;
    m_match.clear();
    m_key.clear();
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
        launcherLog(QStringLiteral("udp: released port %1").arg(m_boundPort));
    }
}

bool UdpRendezvous::parseEndpoint(const QString& text, QHostAddress* address, quint16* port) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 1) {
        return false;
    }
    const QString host = text.left(colon);
    QHostAddress parsed;
    if (!parsed.setAddress(host) || parsed.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok, 10);
    // Checked before narrowing: 65537 as quint16 would turn into port 1.
    if (!ok || value < 1 || value > 65535) {
        return false;
    }
    *address = parsed;
    *port = quint16(value);
    return true;
}

void UdpRendezvous::send(const QJsonObject& message, const QHostAddress& address, quint16 port) {
    if (!m_socket || address.isNull() || port == 0) {
        return;
    }
    // A blocked game port: nothing reaches the server's endpoint.
    if (m_serverBlocked && address == m_server && port == m_serverPort) {
        return;
    }
    m_socket->writeDatagram(QJsonDocument(message).toJson(QJsonDocument::Compact), address, port);
}

void UdpRendezvous::startHello(const QHostAddress& server, quint16 serverPort, const QString& token,
                               const QString& match, const QString& lan, int timeoutMs) {
    // onReadyRead() unmaps sender addresses the same way, so a relay candidate made from m_server
    // matches the replies it gets.
    m_server = unmapIpv4(server);
    m_serverPort = serverPort;
    m_token = token;
    m_helloMatch = match;
    m_lan = lan;
    m_helloTimeoutMs = timeoutMs;
    m_helloStart = now();
    sendHello();
    m_helloTimer->start();
}

void UdpRendezvous::sendHello() {
    protocol::UdpHello hello{m_token, m_helloMatch, m_lan, now(), std::nullopt};
    if (m_serverRttMs >= 0) {
        hello.rtt = m_serverRttMs;
    }
    send(protocol::toJson(hello), m_server, m_serverPort);
}

void UdpRendezvous::onHelloTick() {
    // With a limit of 1000 ms and exact ticks, hellos go out at 0, 250, 500, 750 and 1000, and the
    // tick at 1250 gives up.
    if (now() - m_helloStart > m_helloTimeoutMs) {
        m_helloTimer->stop();
        launcherLog(QStringLiteral("udp: no hello_ack from %1:%2")
                        .arg(m_server.toString())
                        .arg(m_serverPort));
        emit helloTimedOut();
        return;
    }
    sendHello();
}

void UdpRendezvous::addCandidate(const QString& label, const QString& endpoint) {
    QHostAddress address;
    quint16 port = 0;
    // Bad endpoints and duplicates are skipped silently, so a peer with equal LAN and public
    // endpoints is punched once per tick, under the label "lan".
    if (parseEndpoint(endpoint, &address, &port) && !candidateAt(address, port)) {
        m_candidates.append({label, address, port});
    }
}

const UdpRendezvous::Candidate* UdpRendezvous::candidateAt(const QHostAddress& address,
                                                           quint16 port) const {
    for (const Candidate& candidate : m_candidates) {
        if (candidate.address == address && candidate.port == port) {
            return &candidate;
        }
    }
    return nullptr;
}

void UdpRendezvous::startPunch(const QString& match, const QString& key, int side,
                               const QString& lanEndpoint, const QString& publicEndpoint,
                               int timeoutMs) {
    m_match = match;
    m_key = key;
    m_side = side;
    m_candidates.clear();
    addCandidate(QStringLiteral("lan"), lanEndpoint);
    addCandidate(QStringLiteral("public"), publicEndpoint);
    beginPunch(timeoutMs);
}

// The relay is the endpoint of the last startHello(); without one the address is null, send()
// drops the punches and the attempt times out.
void UdpRendezvous::useRelay(const QString& match, const QString& key, int side, int timeoutMs) {
    m_match = match;
    m_key = key;
    m_side = side;
    m_candidates = {{QStringLiteral("relay"), m_server, m_serverPort}};
    beginPunch(timeoutMs);
}

void UdpRendezvous::useTunnel(const QString& match, const QString& key, int side, int timeoutMs,
                              const QHostAddress& address, quint16 port) {
    m_match = match;
    m_key = key;
    m_side = side;
    m_candidates = {{QStringLiteral("tunnel"), address, port}};
    beginPunch(timeoutMs);
}

void UdpRendezvous::beginPunch(int timeoutMs) {
    m_punchTimeoutMs = timeoutMs;
    m_punchStart = now();
    m_via.clear();
    m_pingsSent = 0;
    m_outstanding.clear();
    m_samples.clear();
    if (m_candidates.isEmpty()) {
        m_punchState = Done;
        m_punchTimer->stop();
        // Emitted before startPunch() returns, so the caller must be ready for it by then.
        emit punchDone(false, 0, QString(), QString());
        return;
    }
    m_punchState = Punching;
    onPunchTick();
    m_punchTimer->start();
}

void UdpRendezvous::onPunchTick() {
    if (m_punchState == Punching) {
        if (now() - m_punchStart > m_punchTimeoutMs) {
            finishPunch(false);
            return;
        }
        const QJsonObject punch = protocol::toJson(protocol::Punch{m_match, m_key, m_side});
        const QList<Candidate> candidates = m_candidates;
        for (const Candidate& candidate : candidates) {
            send(punch, candidate.address, candidate.port);
        }
        return;
    }
    if (m_punchState != Pinging) {
        return;
    }
    // One ping per tick, 100 ms apart, numbered 0 to 4. The punch timeout no longer applies; the
    // wait after the last ping bounds this phase.
    if (m_pingsSent < PINGS) {
        const qint64 sent = now();
        m_outstanding.insert(m_pingsSent, sent);
        send(protocol::toJson(protocol::UdpPing{m_match, m_key, m_pingsSent, sent}), m_remote,
             m_remotePort);
        ++m_pingsSent;
        m_lastPing = sent;
        return;
    }
    if (m_samples.size() >= PINGS || now() - m_lastPing > LAST_PONG_WAIT_MS) {
        finishPunch(m_samples.size() >= MIN_SAMPLES);
    }
}

void UdpRendezvous::finishPunch(bool ok) {
    m_punchState = Done;
    m_punchTimer->stop();
    int rtt = 0;
    QString remote;
    QString via;
    if (ok) {
        QList<qint64> sorted = m_samples;
        std::sort(sorted.begin(), sorted.end());
        // The median, so one slow reply does not skew it: 20, 22, 25, 30, 90 gives 25. Four
        // samples give the third, the higher of the middle two.
        rtt = int(sorted[sorted.size() / 2]);
        remote = QStringLiteral("%1:%2").arg(m_remote.toString()).arg(m_remotePort);
        via = m_via;
    }
    launcherLog(QStringLiteral("udp: punch %1, rtt %2 ms via %3")
                    .arg(ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                    .arg(rtt)
                    .arg(m_via));
    // Comes last, with the state at Done and the timer stopped, so a receiver can start the next
    // attempt right from its slot.
    emit punchDone(ok, rtt, remote, via);
}

void UdpRendezvous::onReadyRead() {
    // m_socket is tested each time because a slot run by the last datagram may have called
    // release().
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(MAX_DATAGRAM);
        onDatagram(datagram.data(), unmapIpv4(datagram.senderAddress()),
                   quint16(datagram.senderPort()));
    }
}

void UdpRendezvous::onDatagram(const QByteArray& bytes, const QHostAddress& sender,
                               quint16 senderPort) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        return;
    }
    const QJsonObject message = document.object();
    const QString type = protocol::messageType(message);
    if (type == QLatin1String(protocol::UdpHelloAck::TYPE)) {
        // An inactive timer means the hello was acked, timed out or released, so late and repeated
        // acks end here.
        if (!m_helloTimer->isActive()) {
            return;
        }
        m_helloTimer->stop();
        const auto ack = protocol::fromJson<protocol::UdpHelloAck>(message);
        // Clamped to 0, as a negative value stands for unknown in sendHello().
        m_serverRttMs = int(std::max<qint64>(0, now() - ack.t));
        launcherLog(QStringLiteral("udp: hello_ack, server rtt %1 ms").arg(m_serverRttMs));
        emit helloAcked(ack.publicEndpoint, m_serverRttMs);
        return;
    }
    // The punches and pings share their match and key; a pong's fields are a ping's.
    const auto ping = protocol::fromJson<protocol::UdpPing>(message);
    if (m_key.isEmpty() || ping.match != m_match || ping.key != m_key) {
        return;
    }
    if (type == QLatin1String(protocol::Punch::TYPE)) {
        if (m_punchState == Punching && !candidateAt(sender, senderPort)) {
            // A NAT may give the peer another port than the one the server saw; the next tick
            // punches this one too.
            m_candidates.append({QStringLiteral("public"), sender, senderPort});
            launcherLog(
                QStringLiteral("udp: punch from another port of the peer's, added as a candidate"));
        }
        // Punches and pings are answered in Done as well, since the peer may still be probing when
        // this side has finished.
        send(protocol::toJson(protocol::PunchAck{ping.match, ping.key, m_side}), sender,
             senderPort);
    } else if (type == QLatin1String(protocol::UdpPing::TYPE)) {
        send(protocol::toJson(protocol::UdpPong{ping.match, ping.key, ping.seq, ping.t, m_side}),
             sender, senderPort);
    } else if (type == QLatin1String(protocol::PunchAck::TYPE)) {
        // The first ack decides the path; acks from other candidates come too late once the state
        // is Pinging.
        if (m_punchState != Punching) {
            return;
        }
        m_remote = sender;
        m_remotePort = senderPort;
        const Candidate* candidate = candidateAt(sender, senderPort);
        m_via = candidate ? candidate->label : QStringLiteral("public");
        m_punchState = Pinging;
        m_pingsSent = 0;
        m_lastPing = now();
    } else if (type == QLatin1String(protocol::UdpPong::TYPE)) {
        if (m_punchState != Pinging) {
            return;
        }
        // A sample needs a ping still outstanding, so a repeated or unknown seq adds nothing. The
        // time comes from the stored send time, not from the pong.
        const auto sent = m_outstanding.constFind(ping.seq);
        if (sent == m_outstanding.cend()) {
            return;
        }
        m_samples.append(now() - sent.value());
        m_outstanding.erase(sent);
        if (m_samples.size() >= PINGS) {
            finishPunch(true);
        }
    }
}
