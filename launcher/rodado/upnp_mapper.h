#pragma once

// Asks the player's router (UPnP Internet Gateway Device) to forward the game's UDP port to this
// PC, and tells in one status text how that went. A mapping is renewed every 20 minutes and never
// removed: its lease lets it lapse once the launcher is gone.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QTimer;
class QUdpSocket;

class UpnpMapper : public QObject {
    Q_OBJECT

public:
    explicit UpnpMapper(QObject* parent = nullptr);

    void start(quint16 port, bool probeOnly);
    QString status() const { return m_status; }
    // A description URL of the player's own (dev/upnp_location): used instead of a search.
    void setStoredLocation(const QUrl& location) { m_storedLocation = location; }

    static constexpr int SEARCH_WAIT_MS = 3000;
    static constexpr int RENEW_INTERVAL_MS = 20 * 60 * 1000;
    static constexpr int LEASE_SECONDS = 3600;

signals:
    void statusChanged(QString status);

private:
    using SoapCallback = std::function<void(int httpStatus, const QString& body)>;

    void runSequence();
    void discover();
    void onSsdpDatagram();
    void onSearchTimeout();
    void fetchNextDescription();
    void onDescription(const QUrl& location, const QByteArray& body);
    void askExternalAddress();
    void addMapping(int lease);
    void checkOwnMapping(quint16 port);
    void soapCall(const QString& action, const QString& arguments, SoapCallback callback);
    void onRenewTimer();
    void setStatus(const QString& text);
    void finish(const QString& text);

    QNetworkAccessManager* m_network;
    QUdpSocket* m_searchSocket = nullptr;
    QTimer* m_searchTimer;
    QTimer* m_renewTimer;
    QUrl m_storedLocation;
    QList<QUrl> m_found;
    QUrl m_controlUrl;
    QString m_serviceType;
    QHostAddress m_thisPc;
    quint16 m_port = 0;
    bool m_probeOnly = false;
    bool m_busy = false;
    QString m_outsideAddress;
    QString m_status;
};
