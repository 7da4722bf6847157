/*
 * Relays datagrams between the runtime's loopback port and the server connection. The constructor
 * wires both directions, but open() has to bind the socket before port() has a number to give and
 * before datagrams can come in.
 */
#include "launcher/rodado/tunnel_bridge.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "launcher/core/launcher_log.h"
#include "launcher/rodado/server_client.h"

namespace {
constexpr qint64 MAX_DATAGRAM = 2048;
}

TunnelBridge::TunnelBridge(ServerClient* server, int runtimePort, QObject* parent)
    : QObject(parent), m_server(server), m_socket(new QUdpSocket(this)),
      m_runtimePort(quint16(runtimePort)) {
    connect(m_socket, &QUdpSocket::readyRead, this, &TunnelBridge::onReadyRead);
    connect(m_server, &ServerClient::tunnelData, this, &TunnelBridge::onTunnelData);
}

bool TunnelBridge::open(QString* error) {
    // Port 0 lets the system pick a free one; port() then reports it.
    if (!m_socket->bind(QHostAddress::LocalHost, 0)) {
        if (error) {
            *error = QCoreApplication::translate("TunnelBridge",
                                                 "Cannot open a local UDP port for the match: %1")
                         .arg(m_socket->errorString());
        }
        return false;
    }
    launcherLog(QStringLiteral("tunnel: port %1 stands in for the server's relay").arg(port()));
    return true;
}

quint16 TunnelBridge::port() const {
    return m_socket->localPort();
}

void TunnelBridge::onReadyRead() {
    // Empties the queue, since one readyRead may stand for several datagrams.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(MAX_DATAGRAM);
        // Only the runtime on this PC may use the server's connection.
        if (datagram.senderPort() != m_runtimePort || !datagram.senderAddress().isLoopback()) {
            continue;
        }
        // Passed on as is; the packet count leaves out the datagrams skipped above.
        m_server->sendTunnel(datagram.data());
        ++m_packetsOut;
    }
}

void TunnelBridge::onTunnelData(const QByteArray& packet) {
    // Leaves through the same socket, so the runtime sees it come from port().
    m_socket->writeDatagram(packet, QHostAddress::LocalHost, m_runtimePort);
    ++m_packetsIn;
}
