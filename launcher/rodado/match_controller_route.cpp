// The route to the opponent, the ping report, the UDP fallback and the connection texts.
#include <QHostAddress>

#include <cmath>
#include <utility>

#include "launcher/core/settings.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/tunnel_bridge.h"
#include "launcher/rodado/udp_rendezvous.h"

namespace {

QString text(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toString();
}

// Returns absent for a missing key and also for a value that is not a whole number.
int integer(const QJsonObject& message, const char* key, int absent = 0) {
    return message.value(QLatin1String(key)).toInt(absent);
}

bool flag(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toBool();
}

// Private-use (RFC 1918, unique local) or link-local: reachable only on its own network.
bool privateOrLinkLocal(const QHostAddress& address) {
    if (address.isLinkLocal() || address.isUniqueLocalUnicast()) {
        return true;
    }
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

// Picks one of three routes for the match: the tunnel flag comes before the relay flag, and
// without either the opponent is tried directly. Each branch sets the Connecting phase before it
// starts the rendezvous.
void MatchController::chooseRoute(const QJsonObject& peer) {
    // The message gives seconds and the rendezvous takes milliseconds: without the field, 10
    // becomes 10000.
    const int timeout = integer(peer, "punch_timeout", 10) * 1000;
    const QString match = text(peer, "match");
    const QString key = text(peer, "key");
    const int side = integer(peer, "side");
    if (flag(peer, "tunnel")) {
        // An earlier tunnel is logged and released first, since m_tunnel is about to be
        // overwritten.
        closeTunnel();
        m_tunnel = new TunnelBridge(m_server, gamePort(), this);
        QString error;
        // The tunnel must be open before its port can be handed to useTunnel below. If that fails
        // there is no other route to try here, so the match is declined.
        if (!m_tunnel->open(&error)) {
            log(error);
            closeTunnel();
            declineMatch();
            return;
        }
        setPhase(Connecting,
                 tr("Connecting to %1 through the server's connection...").arg(opponentLabel()));
        // The rendezvous is pointed at this machine, at the tunnel's port, instead of at a remote
        // address.
        m_rendezvous->useTunnel(match, key, side, timeout, QHostAddress(QHostAddress::LocalHost),
                                m_tunnel->port());
        return;
    }
    if (flag(peer, "relay")) {
        if (flag(peer, "back")) {
            log(tr("Directly was no faster than through the server, or did not get through: back "
                   "through the server."));
        } else if (text(peer, "relay_why") == QLatin1String("hidden")) {
            if (flag(peer, "relay_mine")) {
                log(tr("Through the server in %1: you hide your IP address (Settings, Rodado). Two "
                       "players far from it get much more ping this way than directly.")
                        .arg(QLatin1String(SERVER_LOCATION)));
            } else {
                log(tr("Through the server in %1: %2 hides their IP address. Two players far from "
                       "it get much more ping this way than directly.")
                        .arg(QLatin1String(SERVER_LOCATION), opponentLabel()));
            }
        }
        setPhase(Connecting, tr("Connecting to %1 through the server...").arg(opponentLabel()));
        m_rendezvous->useRelay(match, key, side, timeout);
        return;
    }
    // This changes only the log text: the direct attempt below is the same whether or not the
    // relay was measured first.
    if (text(peer, "direct_why") == QLatin1String("relay_ping")) {
        const int rtt = integer(peer, "relay_rtt");
        if (flag(peer, "relay_mine")) {
            log(tr("%1 ms through the server, too much to play well: trying %2 directly, which "
                   "shows them your IP address. To keep it hidden however high the ping, tick "
                   "\"Even when the ping through the server is high\" in Settings, Rodado.")
                    .arg(rtt)
                    .arg(opponentLabel()));
        } else {
            log(tr("%1 ms through the server, too much to play well: trying %2 directly.")
                    .arg(rtt)
                    .arg(opponentLabel()));
        }
    }
    setPhase(Connecting, tr("Connecting to %1...").arg(opponentLabel()));
    const QJsonObject endpoints = peer.value(QLatin1String("peer")).toObject();
    const QString given = text(endpoints, "public");
    // A changed endpoint means that the server's own host was put in place of the given one.
    const QString reachable = adjustPeerEndpoint(given);
    if (reachable != given) {
        log(tr("%1 plays beside the server: reaching them on its network").arg(opponentLabel()));
    }
    m_rendezvous->startPunch(match, key, side, text(endpoints, "lan"), reachable, timeout);
}

// Replaces a host that is reachable only from the server's side with the server's address and
// keeps the port: a loopback or 10.x.x.x host with ":7000" becomes the server's address with
// ":7000", provided the server itself is not on such a network. Whatever cannot be judged is
// returned unchanged.
QString MatchController::adjustPeerEndpoint(const QString& endpoint) const {
    // The last colon separates the port, so the colons inside an IPv6 host stay with the host. At
    // 0 or below there is no host or no port part.
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || !m_server) {
        return endpoint;
    }
    QHostAddress host;
    if (!host.setAddress(endpoint.left(colon))) {
        return endpoint;
    }
    const QHostAddress server = m_server->peerAddress();
    // With the server on this very machine its loopback address would tell nothing new, so the
    // endpoint stays.
    if (server.isLoopback()) {
        return endpoint;
    }
    // A loopback host is always replaced at this point. A private one is replaced only if the
    // server's address is not private; otherwise both may share a network and the given address is
    // kept.
    if (host.isLoopback() || (privateOrLinkLocal(host) && !privateOrLinkLocal(server))) {
        return server.toString() + endpoint.mid(colon);
    }
    return endpoint;
}

void MatchController::onPunchDone(bool ok, int rttMs, const QString& remote, const QString& via) {
    // A result that comes in after onMatchOver has cleared m_found belongs to no match and is
    // dropped.
    if (m_found.isEmpty()) {
        return;
    }
    QJsonObject report{{QStringLiteral("type"), QStringLiteral("ping_report")},
                       {QStringLiteral("match"), text(m_found, "match")},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("rtt_ms"), rttMs}};
    // The report goes out on failure too, but then without the address and the route.
    if (ok) {
        report.insert(QStringLiteral("remote"), remote);
        report.insert(QStringLiteral("via"), via);
    }
    m_server->send(report);
    if (ok) {
        // Any route name other than "tunnel" and "relay" is worded as a direct connection.
        const QString words = via == QLatin1String("tunnel") ? tr("through the server's connection")
                              : via == QLatin1String("relay") ? tr("through the server")
                                                              : tr("directly");
        log(tr("Connected to %1 %2, %3 ms").arg(opponentLabel(), words).arg(rttMs));
    } else {
        log(tr("Could not reach %1 this way").arg(opponentLabel()));
    }
}

void MatchController::onUdpHelloTimedOut() {
    // Repeated timeouts log this once; onUdpHelloAcked has to clear the flag before it can appear
    // again.
    if (!m_udpFallback) {
        log(tr("The server did not answer on UDP (is UDP port %1 blocked by a firewall or a VPN?): "
               "matches go through the server's connection instead")
                .arg(gamePort()));
    }
    m_udpFallback = true;
    // A match already found or connecting asks for the tunnel at once. In other phases only the
    // flag is set.
    if (m_phase == Found || m_phase == Connecting) {
        sendUdpTunnel(text(m_found, "match"));
    }
}

void MatchController::onUdpHelloAcked(const QString&, int) {
    // Only the flag is cleared, so a tunnel that is already open stays in use.
    if (m_udpFallback) {
        m_udpFallback = false;
        log(tr("The server answers on UDP again: matches go the usual way"));
    }
}

void MatchController::sendUdpTunnel(const QString& match) {
    // One request per match: further timeouts during the same match find its id here and send
    // nothing.
    if (match.isEmpty() || match == m_lastTunnelledMatch) {
        return;
    }
    m_lastTunnelledMatch = match;
    m_server->send(
        {{QStringLiteral("type"), QStringLiteral("udp_tunnel")}, {QStringLiteral("match"), match}});
}

void MatchController::closeTunnel() {
    if (!m_tunnel) {
        return;
    }
    log(tr("Through the server's connection: %1 packets out, %2 in")
            .arg(m_tunnel->packetsOut())
            .arg(m_tunnel->packetsIn()));
    // The object goes once control is back in the event loop, so a call from one of its own
    // signals does no harm. m_tunnel is null at once, which makes a second call do nothing.
    m_tunnel->deleteLater();
    m_tunnel = nullptr;
}

// Takes the delay from the message and, with automatic delay on, raises it to suit the ping but
// never lowers it. A missing rtt_ms reads as -1 and leaves the delay as given.
int MatchController::inputDelayFor(const QJsonObject& go) {
    int result = integer(go, "delay");
    const int rtt = integer(go, "rtt_ms", -1);
    if (settings::autoDelay() && rtt >= 0) {
        // One frame per 33.33 ms, less one, held within 0 to 6: 100 ms gives 3 - 1 = 2, 10 ms
        // gives 0 - 1 and so 0, 300 ms gives 9 - 1 = 8 and so 6. A given delay of 4 still wins
        // over a computed 2.
        const long frames = std::lround(double(rtt) / 33.333333333333336) - 1;
        result = std::max(result, int(std::clamp(frames, 0L, 6L)));
    }
    return result;
}

QString MatchController::connectionText(const QJsonObject& found) {
    // Without a connection object the link is empty and ends up as "connection type unknown".
    const QString link = text(found.value(QLatin1String("connection")).toObject(), "link");
    QString first;
    if (link == QLatin1String("ethernet")) {
        first = tr("Ethernet (wired)");
    } else if (link == QLatin1String("wifi")) {
        first = tr("Wi-Fi");
    } else if (link == QLatin1String("other")) {
        first = tr("other connection");
    } else {
        first = tr("connection type unknown");
    }
    const QString ping = describeOpponentConnection(found);
    return ping.isEmpty() ? first : first + QStringLiteral("  \u00b7  ") + ping;
}

QString MatchController::describeOpponentConnection(const QJsonObject& found) {
    const QJsonObject connection = found.value(QLatin1String("connection")).toObject();
    // The default of -1 marks a missing value, so an estimate of 0 ms still counts. An estimate
    // between the two players is preferred to the opponent's ping to the server, and with neither
    // the text is empty.
    const int estimate = integer(connection, "estimate", -1);
    if (estimate >= 0) {
        return flag(connection, "measured")
                   ? tr("ping %1 ms between you (measured last time)").arg(estimate)
                   : tr("ping about %1 ms between you").arg(estimate);
    }
    const int ping = integer(connection, "ping", -1);
    if (ping >= 0) {
        return tr("their ping to the server %1 ms").arg(ping);
    }
    return {};
}
