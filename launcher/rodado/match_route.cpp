/*
 * Finds a way to the opponent of a match and falls back when UDP is blocked. A match starts in
 * open, which says hello to the server over UDP, or asks for a tunnel at once if an earlier hello
 * went unanswered. The server's answer then goes to choose, which tries a tunnel, the relay or a
 * direct punch through the shared UdpRendezvous, whose result leaves as routeReady. The fallback
 * flag is set by a hello that times out and cleared by one that is acknowledged, so it outlives a
 * single match. The game port has to be bound before hellos or punches can go out.
 */
#include "launcher/rodado/match_route.h"

#include <QHostAddress>
#include <QJsonObject>

#include <utility>

#include "launcher/core/settings.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/tunnel_bridge.h"
#include "launcher/rodado/udp_rendezvous.h"

namespace {

// Applies to the hello for a found match; the hellos of a search bring their own timeout.
constexpr int FOUND_HELLO_MS = 4000;

// Private-use (RFC 1918, unique local) or link-local: reachable only on its own network.
bool privateOrLinkLocal(const QHostAddress& address) {
    if (address.isLinkLocal() || address.isUniqueLocalUnicast()) {
        return true;
    }
    // The bit counts set the size of each range: 12 bits after 172.16 cover second octets 16 to
    // 31, so 172.31 is private and 172.32 is not.
    for (const auto& [network, bits] :
         {std::pair{"10.0.0.0", 8}, std::pair{"172.16.0.0", 12}, std::pair{"192.168.0.0", 16}}) {
        if (address.isInSubnet(QHostAddress(QLatin1String(network)), bits)) {
            return true;
        }
    }
    return false;
}

// The place named in the relay texts.
const char* const SERVER_LOCATION = "Frankfurt";

} // namespace

// The rendezvous result is passed on signal to signal, so routeReady must keep the same arguments
// as punchDone.
MatchRoute::MatchRoute(ServerClient* server, QObject* parent)
    : QObject(parent), m_server(server), m_rendezvous(new UdpRendezvous(this)) {
    connect(m_rendezvous, &UdpRendezvous::punchDone, this, &MatchRoute::routeReady);
    connect(m_rendezvous, &UdpRendezvous::helloAcked, this, &MatchRoute::onHelloAcked);
    connect(m_rendezvous, &UdpRendezvous::helloTimedOut, this, &MatchRoute::onHelloTimedOut);
}

MatchRoute::~MatchRoute() = default;

// An override of 0 or less means none, and the setting counts.
int MatchRoute::gamePort() const {
    return m_gamePortOverride > 0 ? m_gamePortOverride : settings::gamePort();
}

bool MatchRoute::bindGamePort(QString* error) {
    // With the loopback setting the socket is bound to this machine only; otherwise it listens on
    // every IPv4 interface.
    const QHostAddress address = settings::udpLoopback() ? QHostAddress(QHostAddress::LocalHost)
                                                         : QHostAddress(QHostAddress::AnyIPv4);
    return m_rendezvous->bind(quint16(gamePort()), address, error);
}

bool MatchRoute::isBound() const {
    return m_rendezvous->isBound();
}

void MatchRoute::release() {
    // With the match forgotten, a hello that times out later finds an empty id in sendUdpTunnel
    // and requests no tunnel for it.
    m_match.clear();
    m_rendezvous->release();
}

// The address is the local end of the server connection, which is the interface that reaches the
// server, joined with the game port.
QString MatchRoute::localEndpoint() const {
    const QHostAddress local = m_server ? m_server->localAddress() : QHostAddress();
    return QStringLiteral("%1:%2").arg(local.toString()).arg(gamePort());
}

void MatchRoute::helloWithoutMatch(int timeoutMs) {
    m_rendezvous->startHello(m_server->peerAddress(), m_server->udpPort(), m_server->udpToken(),
                             QString(), localEndpoint(), timeoutMs);
}

// A failed bind is not reported here, as no error string is passed; the next tick simply tries
// again.
void MatchRoute::keepServerContact(int timeoutMs) {
    if (!m_rendezvous->isBound()) {
        bindGamePort(nullptr);
    }
    if (m_rendezvous->isBound()) {
        helloWithoutMatch(timeoutMs);
    }
}

void MatchRoute::open(const QString& match) {
    // Stored before the hello starts, because onHelloTimedOut needs to know which match to ask a
    // tunnel for.
    m_match = match;
    if (m_udpFallback) {
        sendUdpTunnel(match);
    } else {
        m_rendezvous->startHello(m_server->peerAddress(), m_server->udpPort(), m_server->udpToken(),
                                 match, localEndpoint(), FOUND_HELLO_MS);
    }
}

// Tunnel comes before relay, and relay before direct, so a message with both flags set goes
// through the tunnel. Each route ends in one call on the rendezvous, and its outcome arrives later
// through routeReady; only a tunnel that cannot open reports failed at once.
void MatchRoute::choose(const QJsonObject& message, const QString& opponent) {
    const auto peer = protocol::fromJson<protocol::MatchPeer>(message);
    // The server gives seconds and the rendezvous takes milliseconds: 5 becomes 5000.
    const int timeout = peer.punchTimeout * 1000;
    const QString& match = peer.match;
    const QString& key = peer.key;
    const int side = peer.side;
    if (peer.tunnel) {
        // A tunnel left from an earlier match is closed first, or its pointer would be overwritten
        // below while the bridge lived on.
        closeTunnel();
        m_tunnel = new TunnelBridge(m_server, gamePort(), this);
        QString error;
        if (!m_tunnel->open(&error)) {
            emit logLine(error);
            closeTunnel();
            emit failed();
            return;
        }
        emit connecting(tr("Connecting to %1 through the server's connection...").arg(opponent));
        // The rendezvous talks to the bridge's port on this machine as if it were the peer, and
        // the bridge carries the packets over the server connection.
        m_rendezvous->useTunnel(match, key, side, timeout, QHostAddress(QHostAddress::LocalHost),
                                m_tunnel->port());
        return;
    }
    if (peer.relay) {
        // Only these two cases are explained in the log; a relay chosen for another reason shows
        // just the connecting text.
        if (peer.back) {
            emit logLine(tr("Directly was no faster than through the server, or did not get "
                            "through: back through the server."));
        } else if (peer.relayWhy == QLatin1String("hidden")) {
            if (peer.relayMine) {
                emit logLine(tr("Through the server in %1: you hide your IP address (Settings, "
                                "Rodado). Two players far from it get much more ping this way "
                                "than directly.")
                                 .arg(QLatin1String(SERVER_LOCATION)));
            } else {
                emit logLine(tr("Through the server in %1: %2 hides their IP address. Two players "
                                "far from it get much more ping this way than directly.")
                                 .arg(QLatin1String(SERVER_LOCATION), opponent));
            }
        }
        emit connecting(tr("Connecting to %1 through the server...").arg(opponent));
        m_rendezvous->useRelay(match, key, side, timeout);
        return;
    }
    // The direct route can follow a relay that was too slow. The text for the player who asked to
    // be hidden also says that the address is now shown.
    if (peer.directWhy == QLatin1String("relay_ping")) {
        const int rtt = peer.relayRtt;
        if (peer.relayMine) {
            emit logLine(tr("%1 ms through the server, too much to play well: trying %2 directly, "
                            "which shows them your IP address. To keep it hidden however high "
                            "the ping, tick \"Even when the ping through the server is high\" in "
                            "Settings, Rodado.")
                             .arg(rtt)
                             .arg(opponent));
        } else {
            emit logLine(tr("%1 ms through the server, too much to play well: trying %2 directly.")
                             .arg(rtt)
                             .arg(opponent));
        }
    }
    emit connecting(tr("Connecting to %1...").arg(opponent));
    const QString& given = peer.peer.publicEndpoint;
    const QString reachable = adjustPeerEndpoint(given);
    if (reachable != given) {
        emit logLine(tr("%1 plays beside the server: reaching them on its network").arg(opponent));
    }
    m_rendezvous->startPunch(match, key, side, peer.peer.lan, reachable, timeout);
}

// Swaps the host for the server's address when the given one makes sense only on the server's
// side, and keeps the port. Whatever cannot be parsed comes back unchanged, which choose reads as
// nothing to adjust.
QString MatchRoute::adjustPeerEndpoint(const QString& endpoint) const {
    // The last colon separates the port. A result of 0 or less means there is no port or no host
    // before it.
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || !m_server) {
        return endpoint;
    }
    QHostAddress host;
    if (!host.setAddress(endpoint.left(colon))) {
        return endpoint;
    }
    const QHostAddress server = m_server->peerAddress();
    // With the server on this machine, a loopback or private peer address can be used as it is.
    if (server.isLoopback()) {
        return endpoint;
    }
    // A private peer seen by a public server shares the server's network. If both are private the
    // player may be on that network too, so the address stays.
    if (host.isLoopback() || (privateOrLinkLocal(host) && !privateOrLinkLocal(server))) {
        return server.toString() + endpoint.mid(colon);
    }
    return endpoint;
}

int MatchRoute::serverRttMs() const {
    const int udp = m_rendezvous->serverRttMs();
    if (udp >= 0) {
        return udp;
    }
    return m_server ? m_server->rttMs() : -1;
}

// Logs only on the first change to the fallback, not at each further timeout. During a search
// m_match can be empty; then no request goes out, and open sends it once a match is found.
void MatchRoute::onHelloTimedOut() {
    if (!m_udpFallback) {
        emit logLine(tr("The server did not answer on UDP (is UDP port %1 blocked by a firewall or "
                        "a VPN?): matches go through the server's connection instead")
                         .arg(gamePort()));
    }
    m_udpFallback = true;
    sendUdpTunnel(m_match);
}

// One acknowledged hello is enough to return to UDP for the next match.
void MatchRoute::onHelloAcked() {
    if (m_udpFallback) {
        m_udpFallback = false;
        emit logLine(tr("The server answers on UDP again: matches go the usual way"));
    }
}

void MatchRoute::sendUdpTunnel(const QString& match) {
    // Both open and onHelloTimedOut can ask for the same match, and the server should get one
    // request. The remembered id survives release.
    if (match.isEmpty() || match == m_lastTunnelledMatch) {
        return;
    }
    m_lastTunnelledMatch = match;
    m_server->send(protocol::toJson(protocol::UdpTunnel{match}));
}

void MatchRoute::closeTunnel() {
    if (!m_tunnel) {
        return;
    }
    // The counts are read before the bridge goes. Clearing the pointer makes hasTunnel false at
    // once, though the object is deleted later.
    emit logLine(tr("Through the server's connection: %1 packets out, %2 in")
                     .arg(m_tunnel->packetsOut())
                     .arg(m_tunnel->packetsIn()));
    m_tunnel->deleteLater();
    m_tunnel = nullptr;
}
