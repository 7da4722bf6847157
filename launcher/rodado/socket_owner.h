#pragma once

// Which user owns the far end of a TCP connection made on this machine, from the kernel's table
// of IPv4 sockets: lets a local listener keep one user's connections from crowding out another's.

#include <QByteArray>
#include <QtGlobal>

class QAbstractSocket;

// The uid of the local socket whose own end is the peer of `socket` (an IPv4 connection on this
// machine); -1 when it is not in the table (it closed meanwhile, or the table cannot be read).
qint64 localPeerUser(const QAbstractSocket& socket);

// The same from the text of /proc/net/tcp: the uid of the line whose local address is
// `ownIp:ownPort` and whose remote address is `farIp:farPort` (addresses in host order), or -1.
qint64 tcpTableUser(const QByteArray& table, quint32 ownIp, quint16 ownPort, quint32 farIp,
                    quint16 farPort);
