#pragma once

// The spectator feed between a runtime on this PC and the server: on the player side the runtime's
// records are handed on in packets of whole records; on the spectator side the watched match's
// records are kept and written to the watching runtime, from the first one on.

#include <QByteArray>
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

    explicit FeedLink(int mode, QObject* parent = nullptr);
    ~FeedLink() override;

    bool listen(QString* error = nullptr);
    QString address() const;
    void deliver(const QByteArray& records);
    void flushOutgoing();
    qint64 bytesPassed() const { return m_bytesPassed; }

signals:
    void outgoing(QByteArray packet);

private:
    void onNewConnection();
    void onReadyRead();

    int m_mode;
    QTcpServer* m_server;
    QPointer<QTcpSocket> m_connection;
    QByteArray m_pending;
    QByteArray m_backlog;
    QTimer* m_flushTimer;
    qint64 m_bytesPassed = 0;
};
