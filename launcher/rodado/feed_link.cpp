/*
 * Listens on a local port and carries length-prefixed records between one served socket and the
 * rest of the launcher. A new socket waits in m_waiting until readToken has the whole token, then
 * serve makes it m_connection in place of the previous one. On the player side, onReadyRead
 * collects bytes in m_pending and a timer sends the whole records out as packets. On the spectator
 * side, deliver keeps the records in m_backlog, which a newly served socket receives in full
 * before later ones. Call listen before address, since the port is known only then.
 */
#include "launcher/rodado/feed_link.h"

#include <algorithm>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/games/feed_token.h"
#include "launcher/rodado/socket_owner.h"

namespace {

constexpr int FLUSH_INTERVAL_MS = 100;
// The bytes of the token a new connection has sent so far.
constexpr char TOKEN_PROPERTY[] = "feedTokenSeen";
// The user owning the connection's far end (-1: unknown).
constexpr char USER_PROPERTY[] = "feedPeerUser";

// Compares in a time that does not depend on where the first difference lies.
bool sameToken(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Returns the index just past the record starting at `at`, or -1 while its length or body is
// incomplete. The bytes 03 00 and three more give length 3 and end 5; with only two more the
// result is -1.
qsizetype recordEnd(const QByteArray& bytes, qsizetype at) {
    if (bytes.size() - at < 2) {
        return -1;
    }
    const qsizetype length = qsizetype(quint8(bytes[at])) | qsizetype(quint8(bytes[at + 1])) << 8;
    return bytes.size() - at - 2 < length ? -1 : at + 2 + length;
}

} // namespace

// Steps from record to record until one is incomplete. A 5-byte record followed by a lone byte
// gives 5; an empty array gives 0.
qsizetype feedRecordsLength(const QByteArray& bytes) {
    qsizetype at = 0;
    for (qsizetype end = recordEnd(bytes, at); end >= 0; end = recordEnd(bytes, at)) {
        at = end;
    }
    return at;
}

FeedLink::FeedLink(int mode, QObject* parent)
    : QObject(parent), m_mode(mode), m_server(new QTcpServer(this)), m_flushTimer(new QTimer(this)),
      m_token(feedToken()) {
    m_flushTimer->setInterval(FLUSH_INTERVAL_MS);
    connect(m_server, &QTcpServer::newConnection, this, &FeedLink::onNewConnection);
    connect(m_flushTimer, &QTimer::timeout, this, &FeedLink::flushOutgoing);
}

FeedLink::~FeedLink() {
    if (m_connection) {
        m_connection->abort();
    }
}

bool FeedLink::listen(QString* error) {
    if (m_server->isListening()) {
        return true;
    }
    // Port 0 lets the system choose a free port, and LocalHost keeps the listener off the network
    // interfaces.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        if (error) {
            *error = QCoreApplication::translate("FeedLink", "Spectator feed: %1")
                         .arg(m_server->errorString());
        }
        return false;
    }
    // Only the player side has outgoing packets to flush.
    if (m_mode == PlayerSide) {
        m_flushTimer->start();
    }
    return true;
}

QString FeedLink::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
}

void FeedLink::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Until it has sent the token the connection is read no further than the token's length
        // and is not served; the served one stays as it is.
        const qint64 user = localPeerUser(*socket);
        // Room is made before the new socket joins the list, so the newcomer is never the one
        // dropped.
        dropOldestWaiting(user);
        socket->setProperty(USER_PROPERTY, user);
        m_waiting.append(socket);
        socket->setParent(this);
        socket->setReadBufferSize(m_token.size());
        socket->setProperty(TOKEN_PROPERTY, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readToken(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the timer's context, so the callback does not run once the socket is
        // destroyed. A socket that is being served by then is left alone.
        QTimer::singleShot(m_tokenWaitMs, socket, [this, socket] {
            if (socket != m_connection) {
                socket->abort();
                socket->deleteLater();
            }
        });
        // Bytes may have arrived before readyRead was connected, and no further signal has to
        // follow for them, so the socket is read once right away.
        readToken(socket);
    }
}

void FeedLink::dropOldestWaiting(qint64 user) {
    // Dead entries go first. They must not count towards the limit, and ofUser below dereferences
    // each pointer without a null check.
    m_waiting.removeIf([](const QPointer<QTcpSocket>& socket) {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    });
    const auto ofUser = [user](const QPointer<QTcpSocket>& socket) {
        return socket->property(USER_PROPERTY).toLongLong() == user;
    };
    qsizetype count = std::count_if(m_waiting.begin(), m_waiting.end(), ofUser);
    if (count < MAX_WAITING) {
        return;
    }
    if (!m_waitingCapLogged) {
        m_waitingCapLogged = true;
        launcherLog(QStringLiteral("feed: more than %1 local connections of one user wait to send "
                                   "the token; the oldest are closed")
                        .arg(MAX_WAITING));
    }
    // Walks from the oldest entry and skips other users. With a limit of 8 and 8 waiting, one is
    // closed and 7 remain, which leaves a place for the new one.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && count >= MAX_WAITING;) {
        if (!ofUser(*it)) {
            ++it;
            continue;
        }
        QTcpSocket* oldest = *it;
        // The entry leaves the list before abort, because abort can emit disconnected
        // synchronously.
        it = m_waiting.erase(it);
        --count;
        oldest->abort();
        oldest->deleteLater();
    }
}

void FeedLink::readToken(QTcpSocket* socket) {
    if (socket == m_connection) {
        return;
    }
    QByteArray seen = socket->property(TOKEN_PROPERTY).toByteArray();
    // Reads no more than the token still lacks, so the bytes behind it stay in the socket for
    // onReadyRead. A 32-byte token arriving as 20 and 12 bytes is put together over two calls.
    seen += socket->read(m_token.size() - seen.size());
    socket->setProperty(TOKEN_PROPERTY, seen);
    if (seen.size() < m_token.size()) {
        return;
    }
    if (!sameToken(seen, m_token)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    serve(socket);
}

void FeedLink::serve(QTcpSocket* socket) {
    if (m_connection) {
        m_connection->abort();
    }
    m_waiting.removeAll(socket);
    // Removes the readToken connection, whose receiver is this object. The disconnected to
    // deleteLater connection has the socket as receiver and survives.
    socket->disconnect(this);
    // Zero lifts the limit that held the socket to the token's length.
    socket->setReadBufferSize(0);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &FeedLink::onReadyRead);
    m_connection = socket;
    if (m_mode == PlayerSide) {
        // Leftovers of the previous connection may end in half a record; joined to the new stream
        // they would shift every later length field.
        m_pending.clear();
    } else if (!m_backlog.isEmpty()) {
        socket->write(m_backlog);
    }
    // Data already buffered behind the token need not raise readyRead again, so one read is
    // queued.
    if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &FeedLink::onReadyRead, Qt::QueuedConnection);
    }
}

void FeedLink::onReadyRead() {
    QTcpSocket* socket = m_connection;
    if (!socket) {
        return;
    }
    // The spectator side reads too and discards the bytes, since the read buffer no longer has a
    // limit.
    const QByteArray bytes = socket->readAll();
    if (m_mode == PlayerSide && m_pending.size() + bytes.size() <= MAX_BUFFER) {
        m_pending.append(bytes);
    }
}

void FeedLink::flushOutgoing() {
    const qsizetype whole = feedRecordsLength(m_pending);
    if (whole == 0) {
        return;
    }
    qsizetype start = 0;
    while (start < whole) {
        qsizetype end = recordEnd(m_pending, start); // the first record always goes
        // Adds records while the packet stays within MAX_PACKET. Records of 4000, 4000 and 3000
        // bytes leave as 8000 and 3000, because 11000 would exceed 9216. A single larger record
        // goes alone and unsplit.
        for (qsizetype next = recordEnd(m_pending, end);
             next >= 0 && next <= whole && next - start <= MAX_PACKET;
             next = recordEnd(m_pending, end)) {
            end = next;
        }
        const QByteArray packet = m_pending.mid(start, end - start);
        m_bytesPassed += packet.size();
        emit outgoing(packet);
        start = end;
    }
    // An incomplete tail stays at the front and is completed by later reads.
    m_pending.remove(0, whole);
}

void FeedLink::deliver(const QByteArray& records) {
    // Input that ends inside a record is refused as a whole, so the backlog always ends on a
    // record boundary.
    if (records.isEmpty() || feedRecordsLength(records) != records.size() ||
        m_backlog.size() + records.size() > MAX_BUFFER) {
        return;
    }
    m_backlog.append(records);
    m_bytesPassed += records.size();
    if (m_connection && m_connection->state() == QAbstractSocket::ConnectedState) {
        m_connection->write(records);
    }
}
