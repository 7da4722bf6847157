#pragma once

// A local UDP port that stands in for the other player when the server carries the match over
// its connection: each datagram of the runtime becomes one tunnel message, each tunnel message
// one datagram back to the runtime.

#include <QObject>
#include <QString>

class QUdpSocket;
class ServerClient;

class TunnelBridge : public QObject {
    Q_OBJECT

public:
    TunnelBridge(ServerClient* server, int runtimePort, QObject* parent = nullptr);

    bool open(QString* error = nullptr);
    quint16 port() const;
    quint64 packetsOut() const { return m_packetsOut; }
    quint64 packetsIn() const { return m_packetsIn; }

private:
    void onReadyRead();
    void onTunnelData(const QByteArray& packet);

    ServerClient* m_server;
    QUdpSocket* m_socket;
    quint16 m_runtimePort;
    quint64 m_packetsOut = 0;
    quint64 m_packetsIn = 0;
};
