#pragma once

// A server address as the player types it: "[tcp://|tls://]host[:port]".

#include <QString>

struct ServerAddress {
    QString host;
    quint16 port = 7777;
    bool plain = false; // "tcp://": no TLS
};

// The scheme is case-sensitive; a missing, unreadable, zero or out-of-range port gives 7777.
// The text is expected trimmed.
ServerAddress parseServerAddress(const QString& text);
