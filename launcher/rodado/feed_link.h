#pragma once

// The spectator feed between a runtime on this PC and the server: on the player side the runtime's
// records are handed on in packets of whole records; on the spectator side the watched match's
// records are kept and written to the watching runtime, from the first one on. Only a
// connection that opens with the feed token (launcher/games/feed_token.h) is served; any other
// is closed unread and leaves the served one alone.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The length of the leading run of whole records (u16 little-endian length, then the bytes).
qsizetype feedRecordsLength(const QByteArray& bytes);

class FeedLink : public QObject {
    Q_OBJECT

public:
    enum Mode { PlayerSide = 0, SpectatorSide = 1 };
    static constexpr qsizetype MAX_BUFFER = 16 * 1024 * 1024;
    static constexpr qsizetype MAX_PACKET = 9216;
    static constexpr int TOKEN_WAIT_MS = 3000;
    // Connections of one user that have not sent the token yet, at once; that user's oldest goes
    // for a new one. Counted per user, so another user's flood never closes the game's.
    static constexpr int MAX_WAITING = 8;

    explicit FeedLink(int mode, QObject* parent = nullptr);
    ~FeedLink() override;

    bool listen(QString* error = nullptr);
    QString address() const;
    void deliver(const QByteArray& records);
    void flushOutgoing();
    qint64 bytesPassed() const { return m_bytesPassed; }
    // The token a connection must send first (the launcher's feed token unless a test sets
    // another) and how long a new connection has to send it.
    void setToken(const QByteArray& token) { m_token = token; }
    void setTokenWaitMs(int ms) { m_tokenWaitMs = ms; }

signals:
    void outgoing(QByteArray packet);

private:
    void onNewConnection();
    void onReadyRead();
    void readToken(QTcpSocket* socket);
    void serve(QTcpSocket* socket);
    // Makes room for one more connection of `user` waiting for its token.
    void dropOldestWaiting(qint64 user);

    int m_mode;
    QTcpServer* m_server;
    QPointer<QTcpSocket> m_connection;
    QList<QPointer<QTcpSocket>> m_waiting; // oldest first
    bool m_waitingCapLogged = false;
    QByteArray m_pending;
    QByteArray m_backlog;
    QTimer* m_flushTimer;
    qint64 m_bytesPassed = 0;
    QByteArray m_token;
    int m_tokenWaitMs = TOKEN_WAIT_MS;
};
