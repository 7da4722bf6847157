#pragma once

// The texts the port mapper exchanges with a router: SSDP searches and answers, device
// descriptions and SOAP bodies. Pure functions; any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace upnp {

const QStringList& searchTargets();
QByteArray searchRequest(const QString& target);
// The LOCATION of an SSDP answer, or an empty text.
QString answerLocation(const QByteArray& datagram);

struct ChosenService {
    QString type;
    QUrl controlUrl; // resolved against URLBase or the location; empty when none was chosen
};
// The first WANIPConnection or WANPPPConnection service with a control URL, read up to the end
// of the document or its first XML error.
ChosenService chooseService(const QByteArray& description, const QUrl& location);

QByteArray soapBody(const QString& action, const QString& serviceType, const QString& arguments);
QString xmlField(const QString& body, const QString& name);

// False for private, link-local and carrier-grade NAT addresses; an empty or unparsable text
// counts as public.
bool isPublicAddress(const QString& text);

} // namespace upnp
