#pragma once

// Addresses as the network code compares and reports them: plain IPv4, and the kind of link
// that holds one.

#include <QHostAddress>
#include <QString>

// An IPv4-mapped IPv6 address as the plain IPv4 address; any other address unchanged.
QHostAddress unmapIpv4(const QHostAddress& address);

// "ethernet", "wifi" or "other" for the interface that holds the address; "" for a null or
// loopback address or one no interface holds.
QString linkTypeOf(const QHostAddress& address);
