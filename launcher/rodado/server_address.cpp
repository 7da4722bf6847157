/*
 * Splits the typed server text into scheme, host and port by stripping a known prefix and then
 * cutting at the last colon.
 */
#include "launcher/rodado/server_address.h"

namespace {

constexpr quint16 DEFAULT_PORT = 7777;

} // namespace

ServerAddress parseServerAddress(const QString& text) {
    ServerAddress address;
    QString rest = text;
    if (rest.startsWith(QLatin1String("tcp://"))) {
        address.plain = true;
        rest = rest.mid(6);
    } else if (rest.startsWith(QLatin1String("tls://"))) {
        rest = rest.mid(6);
    }
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    // No colon, or one at the very start, makes the whole remaining text the host and leaves the
    // port at its default; "host:70000" is split, but its port falls back to 7777.
    if (colon <= 0) {
        address.host = rest;
        return address;
    }
    address.host = rest.left(colon);
    bool ok = false;
    const uint port = rest.mid(colon + 1).toUInt(&ok, 10);
    // Above 65535 a 16-bit cut would reach some other port; treat it as unreadable.
    address.port = (ok && port > 0 && port <= 65535) ? quint16(port) : DEFAULT_PORT;
    return address;
}
