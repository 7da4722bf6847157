/*
 * Brings addresses to one form and uses that form to find which local interface, and so which kind
 * of link, holds an address.
 */
#include "launcher/rodado/net_address.h"

#include <QNetworkInterface>

QHostAddress unmapIpv4(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    // The conversion also succeeds for plain IPv4, so the protocol check limits the rebuild to
    // mapped addresses.
    if (isIpv4 && address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QHostAddress(ipv4);
    }
    return address;
}

QString linkTypeOf(const QHostAddress& address) {
    const QHostAddress local = unmapIpv4(address);
    if (local.isNull() || local.isLoopback()) {
        return {};
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries()) {
            // Both sides are unmapped, so an address reported in mapped form still matches the
            // interface's IPv4 entry.
            if (unmapIpv4(entry.ip()) != local) {
                continue;
            }
            switch (networkInterface.type()) {
            case QNetworkInterface::Ethernet:
                return QStringLiteral("ethernet");
            case QNetworkInterface::Wifi:
                return QStringLiteral("wifi");
            default:
                return QStringLiteral("other");
            }
        }
    }
    return {};
}
