#pragma once

// The way to the opponent of a found match: the UDP hellos that show the server the player's
// endpoint, the direct punch, the server's relay, and the tunnel through the server's connection
// when the server does not answer on UDP. It owns the game port's socket while no runtime holds
// it, and reports the route it found (or that none got through). GUI thread only.

#include <QObject>
#include <QString>

class QJsonObject;
class ServerClient;
class TunnelBridge;
class UdpRendezvous;

class MatchRoute final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MatchRoute)

public:
    explicit MatchRoute(ServerClient* server, QObject* parent = nullptr);
    ~MatchRoute() override;

    // The game port used instead of the setting (two launchers in one test).
    void setGamePort(int port) { m_gamePortOverride = port; }
    int gamePort() const;
    bool bindGamePort(QString* error);
    bool isBound() const;
    // Gives the game port back (a runtime takes it) and forgets the match being routed.
    void release();

    // The hello that keeps the player's endpoint known to the server while searching.
    void helloWithoutMatch(int timeoutMs);
    // A search tick: binds the port again if it was lost, then says hello.
    void keepServerContact(int timeoutMs);
    // A match was found: the hello for it, or the tunnel request while UDP is blocked.
    void open(const QString& match);
    // The server's match_peer: the route it picks (tunnel, relay or direct) is tried. `opponent`
    // names the other player in the texts.
    void choose(const QJsonObject& peer, const QString& opponent);
    bool hasTunnel() const { return m_tunnel != nullptr; }
    void closeTunnel();

    // The server round trip over UDP, else over the server connection; -1 before either.
    int serverRttMs() const;
    // A peer endpoint on the server's own network is reached at the server's address.
    QString adjustPeerEndpoint(const QString& endpoint) const;
    UdpRendezvous* rendezvous() const { return m_rendezvous; }

signals:
    // The route being tried, as the phase text.
    void connecting(const QString& text);
    // The route is ready (`ok`) with its round trip, the peer's endpoint and how it goes
    // ("direct", "relay" or "tunnel"), or nothing got through.
    void routeReady(bool ok, int rttMs, const QString& remote, const QString& via);
    // The chosen route could not be opened: the match cannot go on.
    void failed();
    void logLine(const QString& text);

private:
    void onHelloTimedOut();
    void onHelloAcked();
    void sendUdpTunnel(const QString& match);
    QString localEndpoint() const;

    ServerClient* m_server;
    UdpRendezvous* m_rendezvous;
    TunnelBridge* m_tunnel = nullptr;
    int m_gamePortOverride = 0;
    QString m_match; // the found match being routed; empty once released
    QString m_lastTunnelledMatch;
    bool m_udpFallback = false;
};
