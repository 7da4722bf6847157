#pragma once

// The launcher's UDP endpoint on the game port while no runtime holds it: the hello that shows
// the server the player's public endpoint, the punch toward the other player's candidates (or
// the server's relay, or the local tunnel bridge) and five pings over the route found.

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QJsonObject;
class QTimer;
class QUdpSocket;

class UdpRendezvous : public QObject {
    Q_OBJECT

public:
    struct Candidate {
        QString label; // "lan", "public", "relay" or "tunnel"
        QHostAddress address;
        quint16 port = 0;
    };
    enum PunchState { Idle = 0, Punching = 1, Pinging = 2, Done = 3 };

    explicit UdpRendezvous(QObject* parent = nullptr);
    ~UdpRendezvous() override;

    bool bind(quint16 port, const QHostAddress& address, QString* error = nullptr);
    bool isBound() const { return m_socket != nullptr; }
    void release();

    void startHello(const QHostAddress& server, quint16 serverPort, const QString& token,
                    const QString& match, const QString& lan, int timeoutMs);
    // Direct route: the "lan" and "public" endpoints as candidates.
    void startPunch(const QString& match, const QString& key, int side, const QString& lanEndpoint,
                    const QString& publicEndpoint, int timeoutMs);
    void useRelay(const QString& match, const QString& key, int side, int timeoutMs);
    void useTunnel(const QString& match, const QString& key, int side, int timeoutMs,
                   const QHostAddress& address, quint16 port);

    PunchState punchState() const { return m_punchState; }
    QList<Candidate> candidates() const { return m_candidates; }
    quint16 boundPort() const { return m_boundPort; }
    // The server round trip of the last hello_ack; -1 before one.
    int serverRttMs() const { return m_serverRttMs; }

    // An "address:port" text with an IPv4 literal and a port from 1 to 65535.
    static bool parseEndpoint(const QString& text, QHostAddress* address, quint16* port);

signals:
    void helloAcked(QString publicEndpoint, int rttMs);
    void helloTimedOut();
    void punchDone(bool ok, int rttMs, QString remote, QString via);

private:
    qint64 now() const { return m_clock.elapsed(); }
    void send(const QJsonObject& message, const QHostAddress& address, quint16 port);
    void sendHello();
    void onHelloTick();
    void beginPunch(int timeoutMs);
    void onPunchTick();
    void finishPunch(bool ok);
    void onReadyRead();
    void onDatagram(const QByteArray& bytes, const QHostAddress& sender, quint16 senderPort);
    void addCandidate(const QString& label, const QString& endpoint);
    const Candidate* candidateAt(const QHostAddress& address, quint16 port) const;

    QUdpSocket* m_socket = nullptr;
    quint16 m_boundPort = 0;
    QHostAddress m_boundAddress;
    bool m_serverBlocked = false;
    QElapsedTimer m_clock;
    QTimer* m_helloTimer;
    QTimer* m_punchTimer;

    QHostAddress m_server;
    quint16 m_serverPort = 0;
    QString m_token;
    QString m_helloMatch;
    QString m_lan;
    qint64 m_helloStart = 0;
    int m_helloTimeoutMs = 10000;
    int m_serverRttMs = -1;

    QString m_match;
    QString m_key;
    int m_side = 0;
    QList<Candidate> m_candidates;
    PunchState m_punchState = Idle;
    qint64 m_punchStart = 0;
    int m_punchTimeoutMs = 10000;
    QString m_via;
    QHostAddress m_remote;
    quint16 m_remotePort = 0;
    int m_pingsSent = 0;
    qint64 m_lastPing = 0;
    QHash<int, qint64> m_outstanding;
    QList<qint64> m_samples;
};
