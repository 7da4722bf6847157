#pragma once

// The launcher's one connection to the matchmaking server: TLS trusted only through a pinned
// certificate fingerprint (or plain TCP for "tcp://"), one JSON object per line, numbered
// requests, pings, sign-in and reconnects with a growing delay. GUI thread only.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "launcher/rodado/server_clock.h"
#include "launcher/rodado/server_log.h"

class QSslSocket;

// Timer intervals of the server connection, in ms; tests shorten them or drive a manual clock.
struct ServerClientIntervals {
    int pingMs = 30000;
    int firstPingMs = 2000; // the extra ping after the welcome
    int reconnectFirstMs = 3000;
    int reconnectMaxMs = 30000;
};

class ServerClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerClient)

public:
    enum State {
        Offline = 0,
        Connecting = 1,
        Rodado = 2,   // the welcome arrived
        LoggedIn = 3, // an account arrived
    };
    Q_ENUM(State)

    using Intervals = ServerClientIntervals;

    // An incomplete line longer than this drops the connection.
    static constexpr qsizetype MAX_LINE_BYTES = 65536;

    explicit ServerClient(QObject* parent = nullptr, ServerClock* clock = nullptr,
                          Intervals intervals = Intervals());
    ~ServerClient() override;

    void connectTo(const QString& address, const QString& pin);
    void disconnectFrom();
    // Adds the next "id" and writes one compact line; -1 (dropped) when not connected.
    int send(QJsonObject message);
    // One game datagram, only while signed in; otherwise dropped.
    void sendTunnel(const QByteArray& packet);
    int login(const QString& name, const QString& password);
    int registerAccount(const QString& name, const QString& password);
    void logout();
    void setToken(const QString& token);

    State state() const { return m_state; }
    int rttMs() const { return m_rttMs; }
    QJsonObject welcome() const { return m_welcome; }
    QJsonObject account() const { return m_account; }
    QString presentedFingerprint() const { return m_certificateFingerprint; }
    // True while connected over TLS to a server whose certificate matched the pin.
    bool isPinnedTls() const { return !m_plain && m_peerTrusted; }
    QString accountName() const;
    QString udpToken() const;
    quint16 udpPort() const;
    bool hasFeature(const QString& feature) const;
    QHostAddress peerAddress() const;
    QHostAddress localAddress() const;
    QString linkType() const;

signals:
    void stateChanged(ServerClient::State state);
    void message(const QJsonObject& msg);
    void connectionError(const QString& text);
    void untrustedCertificate(const QString& fingerprint);
    void loggedIn(const QJsonObject& account);
    void loggedOut();
    void resumeFailed();
    void kicked(const QString& text);
    void tunnelData(const QByteArray& packet);

private:
    void setState(State state);
    void onConnected();
    void onEncrypted();
    void onSslErrors();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(int error);
    void handleMessage(const QJsonObject& msg);
    void handleError(const QJsonObject& msg);
    void sendHello();
    void sendPing();
    void scheduleReconnect();
    void onReconnectTimer();
    void refuseCertificate(std::function<void()> report);
    bool connectionUsable() const;

    QSslSocket* m_socket = nullptr;
    ServerClock* m_clock = nullptr;
    std::unique_ptr<ServerLog> m_serverLog;
    Intervals m_intervals;
    std::unique_ptr<ServerClock::Timer> m_pingTimer;
    std::unique_ptr<ServerClock::Timer> m_firstPingTimer;
    int m_pendingPingId = -1;
    int m_rttMs = -1;
    qint64 m_pingSentMs = -1;
    std::unique_ptr<ServerClock::Timer> m_reconnectTimer;
    QByteArray m_readBuffer;
    State m_state = Offline;
    QString m_address;
    QString m_host;
    QString m_pin;
    QString m_certificateFingerprint;
    QString m_token;
    quint16 m_port = 7777;
    bool m_plain = false;
    bool m_noReconnect = true;
    bool m_certificateRefused = false;
    // Plain once TCP is up; TLS once the pin matched. Nothing is read or written before.
    bool m_peerTrusted = false;
    int m_reconnectDelayMs = 3000;
    int m_nextId = 1;
    // Bumped whenever the connection is dropped or replaced, so a read loop can tell.
    quint64 m_connectionSerial = 0;
    QJsonObject m_welcome;
    QJsonObject m_account;
};
