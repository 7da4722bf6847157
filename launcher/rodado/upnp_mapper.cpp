/*
 * Finds the router over SSDP, reads its description for a control URL and asks it by SOAP to
 * forward one UDP port. The work is a chain of asynchronous steps: search, description fetch,
 * outside address, mapping, and on a conflict a look at who holds the port. Each step's callback
 * starts the next or calls finish(), which publishes the result and clears m_busy. That flag
 * admits one sequence at a time, so a new branch must also end in finish(), or later starts and
 * renewals are turned away. The control URL found is kept, and renewals go straight to the SOAP
 * calls.
 */
#include "launcher/rodado/upnp_mapper.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "launcher/core/launcher_log.h"
#include "launcher/rodado/net_address.h"
#include "launcher/rodado/upnp_messages.h"

namespace {

constexpr int HTTP_TIMEOUT_MS = 4000;
constexpr int ROUTE_WAIT_MS = 1000;
constexpr int ERROR_ONLY_PERMANENT = 725;
constexpr int ERROR_ALREADY_MAPPED = 718;
// The HOST header written by upnp::searchRequest repeats this group and port, so they have to
// change together.
const QHostAddress SSDP_GROUP(QStringLiteral("239.255.255.250"));
constexpr quint16 SSDP_PORT = 1900;

} // namespace

UpnpMapper::UpnpMapper(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_searchTimer(new QTimer(this)),
      m_renewTimer(new QTimer(this)) {
    // The router is on the local network, so requests go to it directly even when the application
    // or system has a proxy configured.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_searchTimer->setSingleShot(true);
    // The timer starts once a mapping is confirmed. With a lease of 3600 s and a tick every 1200
    // s, renewals that fail at 20 and 40 minutes still leave the mapping in force until minute 60.
    m_renewTimer->setInterval(RENEW_INTERVAL_MS);
    connect(m_searchTimer, &QTimer::timeout, this, &UpnpMapper::onSearchTimeout);
    connect(m_renewTimer, &QTimer::timeout, this, &UpnpMapper::onRenewTimer);
}

// A call during a running sequence starts no second one, but its port and mode are stored first.
// The running sequence reads m_probeOnly when the outside address arrives and m_port when it
// builds the mapping request, so it can still pick up the new values.
void UpnpMapper::start(quint16 port, bool probeOnly) {
    m_port = port;
    m_probeOnly = probeOnly;
    if (m_busy) {
        return;
    }
    m_busy = true;
    runSequence();
}

void UpnpMapper::runSequence() {
    // The cheapest known starting point wins. A stored location replaces the search altogether: if
    // its description fails, the sequence ends there without falling back to SSDP.
    if (!m_controlUrl.isEmpty()) {
        askExternalAddress();
    } else if (!m_storedLocation.isEmpty()) {
        m_found = {m_storedLocation};
        fetchNextDescription();
    } else {
        discover();
    }
}

void UpnpMapper::setStatus(const QString& text) {
    // A renewal that ends with the same text as before is neither logged nor signalled, so
    // listeners hear about changes alone.
    if (text == m_status) {
        return;
    }
    m_status = text;
    launcherLog(QStringLiteral("upnp: ") + text);
    emit statusChanged(text);
}

void UpnpMapper::finish(const QString& text) {
    setStatus(text);
    m_busy = false;
}

void UpnpMapper::discover() {
    setStatus(tr("looking for the router (UPnP)"));
    m_found.clear();
    // Replacing the socket discards answers to an earlier search that are still waiting in it.
    delete m_searchSocket;
    m_searchSocket = new QUdpSocket(this);
    // Port 0 lets the system pick a free port; routers send their answers back to it by unicast.
    if (!m_searchSocket->bind(QHostAddress::AnyIPv4, 0)) {
        finish(tr("no UPnP (%1)").arg(m_searchSocket->errorString()));
        return;
    }
    connect(m_searchSocket, &QUdpSocket::readyRead, this, &UpnpMapper::onSsdpDatagram);
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            !flags.testFlag(QNetworkInterface::CanMulticast) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        bool hasIpv4 = false;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            hasIpv4 = hasIpv4 || entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
        }
        if (!hasIpv4) {
            continue;
        }
        // Multicast leaves through one interface at a time, so the search is repeated on each
        // usable one. With two such adapters and four targets, eight datagrams go out.
        m_searchSocket->setMulticastInterface(interface);
        for (const QString& target : upnp::searchTargets()) {
            m_searchSocket->writeDatagram(upnp::searchRequest(target), SSDP_GROUP, SSDP_PORT);
        }
    }
    // Answers are collected for the whole wait, even after the first arrives. The wait must stay
    // longer than the MX value in the search, which lets a device delay its answer by up to 2
    // seconds.
    m_searchTimer->start(SEARCH_WAIT_MS);
}

void UpnpMapper::onSsdpDatagram() {
    while (m_searchSocket && m_searchSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_searchSocket->receiveDatagram();
        const QUrl location(upnp::answerLocation(datagram.data()));
        // A router may answer several of the search targets with the same location; it is queued
        // once, so its description is not fetched again for each answer.
        if (!location.isValid() || location.scheme() != QLatin1String("http") ||
            m_found.contains(location)) {
            continue;
        }
        // Only the device that answered may send us to a description: an answer naming another
        // host would have the launcher fetch and post to any address on the network.
        if (QHostAddress(location.host()) != unmapIpv4(datagram.senderAddress())) {
            launcherLog(
                QStringLiteral("upnp: %1 answered with a location on another host (%2), skipped")
                    .arg(unmapIpv4(datagram.senderAddress()).toString(), location.host()));
            continue;
        }
        m_found.append(location);
    }
}

void UpnpMapper::onSearchTimeout() {
    if (!m_found.isEmpty()) {
        fetchNextDescription();
    } else {
        finish(tr("no UPnP router answered"));
    }
}

// Takes one candidate off m_found per call. Failed fetches and unsuitable descriptions call back
// in here, so candidates are tried in order of arrival until one fits or the list runs out.
void UpnpMapper::fetchNextDescription() {
    if (m_found.isEmpty()) {
        finish(tr("the router offers no port mapping (UPnP)"));
        return;
    }
    const QUrl location = m_found.takeFirst();
    QNetworkRequest request(location);
    request.setTransferTimeout(HTTP_TIMEOUT_MS);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, location] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            launcherLog(
                QStringLiteral("upnp: %1: %2").arg(location.toString(), reply->errorString()));
            fetchNextDescription();
            return;
        }
        onDescription(location, reply->readAll());
    });
}

void UpnpMapper::onDescription(const QUrl& location, const QByteArray& body) {
    const upnp::ChosenService service = upnp::chooseService(body, location);
    if (service.controlUrl.isEmpty()) {
        fetchNextDescription();
        return;
    }
    // The control URL must stay on the device that gave the description.
    if (service.controlUrl.host() != location.host()) {
        launcherLog(QStringLiteral("upnp: %1: its control URL %2 is on another host, skipped")
                        .arg(location.toString(), service.controlUrl.toString()));
        fetchNextDescription();
        return;
    }
    m_serviceType = service.type;
    m_controlUrl = service.controlUrl;

    // The mapping needs this PC's address as the router sees it, and a PC with several adapters
    // has more than one. Connecting to the control port makes the system choose the route, and the
    // socket's local address is then the one to use. This blocks the calling thread for up to
    // ROUTE_WAIT_MS.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(m_controlUrl.host()), quint16(m_controlUrl.port(80)));
    probe.waitForConnected(ROUTE_WAIT_MS);
    const QHostAddress local = unmapIpv4(probe.localAddress());
    probe.abort();
    if (local.isNull() || local.protocol() != QAbstractSocket::IPv4Protocol) {
        // Without this the next run would find a control URL and skip discovery, though m_thisPc
        // was never set for that router.
        m_controlUrl.clear();
        finish(tr("no route to the router at %1").arg(location.host()));
        return;
    }
    m_thisPc = local;
    launcherLog(
        QStringLiteral("upnp: router %1, %2 at %3, this PC %4")
            .arg(location.toString(), m_serviceType, m_controlUrl.toString(), m_thisPc.toString()));
    askExternalAddress();
}

// The callback runs for failures too, with whatever body came: a router reports SOAP errors as an
// HTTP error whose body holds the errorCode. Status is 0 when no HTTP answer arrived, for example
// after a timeout.
void UpnpMapper::soapCall(const QString& action, const QString& arguments, SoapCallback callback) {
    QNetworkRequest request(m_controlUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("text/xml; charset=\"utf-8\""));
    request.setRawHeader("SOAPAction",
                         QStringLiteral("\"%1#%2\"").arg(m_serviceType, action).toUtf8());
    request.setTransferTimeout(HTTP_TIMEOUT_MS);
    QNetworkReply* reply =
        m_network->post(request, upnp::soapBody(action, m_serviceType, arguments));
    // Passing this as the context object drops the connection when the mapper is destroyed, so
    // callbacks that captured it cannot run afterwards.
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        callback(status, QString::fromUtf8(reply->readAll()));
    });
}

void UpnpMapper::askExternalAddress() {
    soapCall(
        QStringLiteral("GetExternalIPAddress"), QString(), [this](int status, const QString& body) {
            if (status == 200) {
                m_outsideAddress = upnp::xmlField(body, QStringLiteral("NewExternalIPAddress"));
            }
            if (!upnp::isPublicAddress(m_outsideAddress)) {
                finish(
                    tr("the router is behind another network (its outside address is not public), "
                       "so ports cannot be opened; matches connect by hole punching or through the "
                       "server"));
            } else if (m_probeOnly) {
                finish(m_outsideAddress.isEmpty()
                           ? tr("router found (UPnP), its public address unknown; nothing changed")
                           : tr("router found (UPnP) with a public address; nothing changed"));
            } else {
                addMapping(LEASE_SECONDS);
            }
        });
}

void UpnpMapper::addMapping(int lease) {
    // The port is copied because start() may change m_port while the request is under way; the
    // status must name the port that was asked for.
    const quint16 port = m_port;
    const QString arguments =
        QStringLiteral("<NewRemoteHost></NewRemoteHost><NewExternalPort>%1</NewExternalPort>"
                       "<NewProtocol>UDP</NewProtocol><NewInternalPort>%1</NewInternalPort>"
                       "<NewInternalClient>%2</NewInternalClient><NewEnabled>1</NewEnabled>"
                       "<NewPortMappingDescription>BRUX Rodado</NewPortMappingDescription>"
                       "<NewLeaseDuration>%3</NewLeaseDuration>")
            .arg(port)
            .arg(m_thisPc.toString())
            .arg(lease);
    soapCall(QStringLiteral("AddPortMapping"), arguments,
             [this, port, lease](int status, const QString& body) {
                 if (status == 200) {
                     m_renewTimer->start();
                     finish(tr("UDP port %1 open on the router (UPnP)").arg(port));
                     return;
                 }
                 const int code = upnp::xmlField(body, QStringLiteral("errorCode")).toInt();
                 // Some routers accept permanent mappings alone. The request is then repeated once
                 // with lease 0, which means no expiry; the lease != 0 test keeps a second such
                 // error from looping and sends it to the failure text.
                 if (code == ERROR_ONLY_PERMANENT && lease != 0) {
                     addMapping(0);
                 } else if (code == ERROR_ALREADY_MAPPED) {
                     checkOwnMapping(port);
                 } else {
                     finish(tr("the router did not open UDP port %1 (UPnP error %2)")
                                .arg(port)
                                .arg(code != 0 ? code : status));
                 }
             });
}

// Settles a conflict by asking which client holds the external port. If it is this PC, for
// instance through a mapping left by an earlier run, that counts as success and renewals begin. A
// failed query is reported like a foreign mapping, with the device unknown when no client was
// named.
void UpnpMapper::checkOwnMapping(quint16 port) {
    const QString arguments =
        QStringLiteral("<NewRemoteHost></NewRemoteHost><NewExternalPort>%1</NewExternalPort>"
                       "<NewProtocol>UDP</NewProtocol>")
            .arg(port);
    soapCall(QStringLiteral("GetSpecificPortMappingEntry"), arguments,
             [this, port](int status, const QString& body) {
                 const QString client = upnp::xmlField(body, QStringLiteral("NewInternalClient"));
                 if (status == 200 && client == m_thisPc.toString()) {
                     m_renewTimer->start();
                     finish(tr("UDP port %1 open on the router (UPnP)").arg(port));
                     return;
                 }
                 finish(tr("UDP port %1 is forwarded to another device on your network (%2): "
                           "choose another "
                           "game port in Settings")
                            .arg(port)
                            .arg(client.isEmpty() ? tr("unknown") : client));
             });
}

void UpnpMapper::onRenewTimer() {
    // A tick that meets a running sequence is dropped, not postponed; the next one comes a full
    // interval later.
    if (m_port == 0 || m_busy) {
        return;
    }
    m_busy = true;
    runSequence();
}
