/*
 * Builds the search and SOAP request texts and extracts single values from what routers send back.
 * Descriptions go through a streaming XML reader, while SSDP headers and SOAP fields are picked
 * out by regular expression. Nothing is kept between calls except constant tables, and a missing
 * value comes back as an empty result, not an error.
 */
#include "launcher/rodado/upnp_messages.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <utility>

namespace upnp {

const QStringList& searchTargets() {
    static const QStringList targets{
        QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
        QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:2"),
        QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1"),
        QStringLiteral("urn:schemas-upnp-org:service:WANPPPConnection:1")};
    return targets;
}

// The empty line at the end closes the header block; without it a device would not see a complete
// request.
QByteArray searchRequest(const QString& target) {
    return QByteArray("M-SEARCH * HTTP/1.1\r\n"
                      "HOST: 239.255.255.250:1900\r\n"
                      "MAN: \"ssdp:discover\"\r\n"
                      "MX: 2\r\n"
                      "ST: ") +
           target.toLatin1() + "\r\n\r\n";
}

QString answerLocation(const QByteArray& datagram) {
    static const QRegularExpression location(QStringLiteral("^LOCATION:[ \\t]*(\\S+)"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = location.match(QString::fromLatin1(datagram));
    return match.hasMatch() ? match.captured(1) : QString();
}

ChosenService chooseService(const QByteArray& description, const QUrl& location) {
    QUrl base = location;
    QString currentType;
    QString currentControl;
    QString chosenType;
    QString chosenControl;
    QXmlStreamReader xml(description);
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == QLatin1String("service")) {
                // Clearing at each service start keeps a service without its own type or control
                // URL from inheriting the previous one's.
                currentType.clear();
                currentControl.clear();
            } else if (name == QLatin1String("URLBase")) {
                const QUrl url(xml.readElementText().trimmed());
                if (url.isValid() && !url.isEmpty()) {
                    // The base is applied after the loop, so URLBase counts wherever it stands in
                    // the document.
                    base = url;
                }
            } else if (name == QLatin1String("serviceType")) {
                currentType = xml.readElementText().trimmed();
            } else if (name == QLatin1String("controlURL")) {
                currentControl = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("service") &&
                   chosenControl.isEmpty() && !currentControl.isEmpty() &&
                   (currentType.contains(QLatin1String(":WANIPConnection:")) ||
                    currentType.contains(QLatin1String(":WANPPPConnection:")))) {
            chosenType = currentType;
            chosenControl = currentControl;
        }
    }
    if (chosenControl.isEmpty()) {
        return {};
    }
    return {chosenType, base.resolved(QUrl(chosenControl))};
}

// The arguments are inserted as ready XML without escaping, so callers must escape any text that
// could hold markup.
QByteArray soapBody(const QString& action, const QString& serviceType, const QString& arguments) {
    return QStringLiteral("<?xml version=\"1.0\"?>\r\n"
                          "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                          "<s:Body><u:%1 xmlns:u=\"%2\">%3</u:%1></s:Body></s:Envelope>\r\n")
        .arg(action, serviceType, arguments)
        .toUtf8();
}

// Matches a plain tag without prefix or attributes and returns its first occurrence. A missing
// field and an empty one both give an empty text, and XML entities stay undecoded.
QString xmlField(const QString& body, const QString& name) {
    const QRegularExpression field(
        QStringLiteral("<%1>([^<]*)</%1>").arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch match = field.match(body);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

bool isPublicAddress(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text)) {
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        for (const auto& [network, bits] :
             {std::pair{"10.0.0.0", 8}, std::pair{"172.16.0.0", 12}, std::pair{"192.168.0.0", 16},
              std::pair{"169.254.0.0", 16}, std::pair{"100.64.0.0", 10}}) {
            if (address.isInSubnet(QHostAddress(QLatin1String(network)), bits)) {
                return false;
            }
        }
        return true;
    }
    return !address.isUniqueLocalUnicast() && !address.isLinkLocal();
}

} // namespace upnp
