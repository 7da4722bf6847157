/*
 * Builds both ends of the connection as the table spells them and scans its lines for that pair;
 * localPeerUser() feeds it the live table, with peer and local swapped to see the connection from
 * the far side.
 */
#include "launcher/rodado/socket_owner.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QtEndian>

namespace {

// The table's "AAAAAAAA:PPPP": the address as the kernel's network-order word printed in hex.
QByteArray tableAddress(quint32 ip, quint16 port) {
    // Loopback, 0x7F000001 in host order, with port 80 gives "0100007F:0050" on a little-endian
    // machine; the padding restores the leading zeros that number() drops.
    return QByteArray::number(qToBigEndian(ip), 16).rightJustified(8, '0').toUpper() + ':' +
           QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

qint64 tcpTableUser(const QByteArray& table, quint32 ownIp, quint16 ownPort, quint32 farIp,
                    quint16 farPort) {
    const QByteArray own = tableAddress(ownIp, ownPort);
    const QByteArray far = tableAddress(farIp, farPort);
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check comes first: a blank last line has one field, and indexing further would
        // run past the list.
        if (fields.size() < 8 || fields[1].toUpper() != own || fields[2].toUpper() != far) {
            continue;
        }
        bool ok = false;
        const qint64 uid = fields[7].toLongLong(&ok);
        return ok && uid >= 0 ? uid : -1;
    }
    return -1;
}

qint64 localPeerUser(const QAbstractSocket& socket) {
    if (socket.peerAddress().protocol() != QAbstractSocket::IPv4Protocol) {
        return -1;
    }
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return tcpTableUser(file.readAll(), socket.peerAddress().toIPv4Address(), socket.peerPort(),
                        socket.localAddress().toIPv4Address(), socket.localPort());
}
