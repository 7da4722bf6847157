/*
 * Checks the UPnP port mapping on two levels: the message functions on literal texts, then
 * UpnpMapper against a small HTTP server in the same process. The mapper is handed the server's
 * location, fetches the description from it by GET and posts SOAP actions to the control URL found
 * there; StubGateway picks each answer by action name and records the names. run() waits for a
 * status containing a given text, and the tests compare the final status with what the gateway
 * saw. Scripted answers stay until replaced, so later runs in a test build on the earlier ones.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

#include "launcher/core/settings.h"
#include "launcher/rodado/upnp_mapper.h"
#include "launcher/rodado/upnp_messages.h"
#include "tests/fixtures/server/qt_wait.h"

namespace {

TEST(UpnpMessages, SearchAnswersAndDescriptions) {
    // Compares the request byte for byte, and also fixes the order of searchTargets():
    // WANIPConnection:1 has index 2.
    EXPECT_EQ(upnp::searchRequest(upnp::searchTargets()[2]),
              QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "
                         "\"ssdp:discover\"\r\nMX: 2\r\nST: "
                         "urn:schemas-upnp-org:service:WANIPConnection:1\r\n\r\n"));
    // The header name is found in lower case too, the tab before the value is dropped, and the
    // colons inside the URL do not cut it short.
    EXPECT_EQ(upnp::answerLocation(
                  "HTTP/1.1 200 OK\r\nST: x\r\nlocation:\thttp://10.0.0.1:5000/d.xml\r\n"),
              QStringLiteral("http://10.0.0.1:5000/d.xml"));
    EXPECT_TRUE(upnp::answerLocation("HTTP/1.1 200 OK\r\nST: x\r\n").isEmpty());

    // Three services, of which the first cannot map ports. The PPP one is chosen although an IP
    // one follows it.
    const QByteArray description =
        R"(<?xml version="1.0"?><root><URLBase>http://10.0.0.1:6000/</URLBase>
      <device><serviceList>
        <service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><controlURL>/l3</controlURL></service>
        <service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType><controlURL>ctl/ppp</controlURL></service>
        <service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl/ip</controlURL></service>
      </serviceList></device></root>)";
    const upnp::ChosenService ppp = upnp::chooseService(
        description, QUrl(QStringLiteral("http://10.0.0.1:5000/desc/root.xml")));
    EXPECT_EQ(ppp.type, QStringLiteral("urn:schemas-upnp-org:service:WANPPPConnection:1"));
    // The relative path ctl/ppp is resolved against URLBase, so the result has port 6000 although
    // the description came from port 5000.
    EXPECT_EQ(ppp.controlUrl, QUrl(QStringLiteral("http://10.0.0.1:6000/ctl/ppp")));
    // Without URLBase the description's own URL is the base: root.xml is replaced and /desc/
    // stays, giving /desc/ctl/ppp.
    QByteArray noBase = description;
    noBase.replace("<URLBase>http://10.0.0.1:6000/</URLBase>", "");
    EXPECT_EQ(
        upnp::chooseService(noBase, QUrl(QStringLiteral("http://10.0.0.1:5000/desc/root.xml")))
            .controlUrl,
        QUrl(QStringLiteral("http://10.0.0.1:5000/desc/ctl/ppp")));
    // Broken XML is reported by an empty control URL, which callers have to check for.
    EXPECT_TRUE(upnp::chooseService("<root><broken", QUrl(QStringLiteral("http://h/")))
                    .controlUrl.isEmpty());

    EXPECT_EQ(upnp::xmlField(
                  QStringLiteral("<a><NewExternalIPAddress> 1.2.3.4 </NewExternalIPAddress></a>"),
                  QStringLiteral("NewExternalIPAddress")),
              QStringLiteral("1.2.3.4"));
    for (const char* notPublic : {"100.64.0.1", "100.127.255.254", "10.1.1.1", "172.20.0.1",
                                  "192.168.0.9", "169.254.3.3", "fd00::1", "fe80::2"}) {
        EXPECT_FALSE(upnp::isPublicAddress(QString::fromLatin1(notPublic))) << notPublic;
    }
    for (const char* isPublic : {"100.128.0.1", "100.63.255.255", "", "garbage", "8.8.8.8"}) {
        EXPECT_TRUE(upnp::isPublicAddress(QString::fromLatin1(isPublic))) << isPublic;
    }
}

// A router of our own: a description and SOAP answers scripted per action.
class StubGateway : public QObject {
public:
    using Answer = std::function<QPair<int, QString>(const QByteArray& body)>;

    // The stub is ready once constructed, with a port chosen by the system, so location() can be
    // used at once. EXPECT is used because ASSERT returns from the function, which a constructor
    // does not allow.
    StubGateway() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    QUrl location() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/root.xml").arg(m_server.serverPort()));
    }
    // Replaces an earlier answer for the same action. An action without an answer gets status 200
    // and an empty body.
    void answer(const QString& action, Answer answer) { m_answers[action] = std::move(answer); }
    // Names in order of arrival, collected over all runs against this gateway and not cleared
    // between them.
    QStringList actions;
    // Changes only the host in the control URL; the description itself is still served from
    // 127.0.0.1.
    QString controlHost = QStringLiteral("127.0.0.1");

private:
    // Called each time data arrives, and a request may come in pieces. Until the headers and the
    // whole body are there it only collects, in a buffer per socket.
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QByteArray head = buffer.left(headerEnd);
        qsizetype length = 0;
        // Splitting at \n leaves a \r on each line, which trimmed() removes; 15 is the length of
        // "content-length:". Without that header, as in a plain GET, the length stays 0.
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        const QByteArray body = buffer.mid(headerEnd + 4, length);
        // Emptied so that a later readyRead on this socket does not serve the same request twice.
        buffer.clear();
        int status = 200;
        QString reply;
        if (head.startsWith("GET")) {
            reply =
                QStringLiteral(
                    "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                    "WANIPConnection:1</serviceType><controlURL>http://%1:%2/ctl</controlURL>"
                    "</service></serviceList></device></root>")
                    .arg(controlHost)
                    .arg(m_server.serverPort());
        } else {
            // The SOAPAction header ends in #AddPortMapping" or the like: the action is what
            // stands between the # and the next quote.
            const qsizetype hash = head.indexOf('#');
            const QString action =
                QString::fromLatin1(head.mid(hash + 1, head.indexOf('"', hash) - hash - 1));
            actions.append(action);
            const auto scripted = m_answers.value(action);
            if (scripted) {
                std::tie(status, reply) = scripted(body);
            }
        }
        const QByteArray bytes = reply.toUtf8();
        // The length is taken from the UTF-8 bytes and not from the QString, whose size may
        // differ. disconnectFromHost still sends what is waiting to be written.
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Type: text/xml\r\nContent-Length: " +
                      QByteArray::number(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The fields come without a SOAP envelope, which is enough because the mapper finds them by name.
QPair<int, QString> ok(const QString& fields = QString()) {
    return {200, fields};
}
// A failed action comes as HTTP status 500 with the UPnP code in the body, and the mapper has to
// read that body to learn the code.
QPair<int, QString> upnpError(int code) {
    return {500,
            QStringLiteral("<s:Fault><UPnPError><errorCode>%1</errorCode></UPnPError></s:Fault>")
                .arg(code)};
}

class UpnpMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication();
        ASSERT_TRUE(m_dir.isValid());
        settings::open(m_dir.filePath(QStringLiteral("brux-launcher.ini")));
    }
    // Runs the mapper with the stub as its stored location until a status ends the run.
    QStringList run(StubGateway& gateway, bool probe, const QString& until) {
        UpnpMapper mapper;
        mapper.setStoredLocation(gateway.location());
        QStringList statuses;
        QObject::connect(&mapper, &UpnpMapper::statusChanged,
                         [&](const QString& s) { statuses.append(s); });
        mapper.start(7001, probe);
        EXPECT_TRUE(
            waitUntil([&] { return !statuses.isEmpty() && statuses.last().contains(until); }, 8000))
            << statuses.join(QLatin1Char('|')).toStdString();
        return statuses;
    }
    QTemporaryDir m_dir;
};

TEST_F(UpnpMapperTest, OutsideAddressAndProbe) {
    StubGateway gateway;
    gateway.answer(QStringLiteral("GetExternalIPAddress"), [](const QByteArray&) {
        return ok(QStringLiteral("<NewExternalIPAddress>100.64.0.1</NewExternalIPAddress>"));
    });
    QStringList statuses = run(gateway, false, QStringLiteral("not public"));
    EXPECT_EQ(statuses.last(),
              QStringLiteral("the router is behind another network (its outside address is not "
                             "public), so ports cannot be opened; matches connect by hole punching "
                             "or through the server"));
    // The address is asked for before any mapping, and one that is not public ends the run there.
    EXPECT_FALSE(gateway.actions.contains(QStringLiteral("AddPortMapping")));

    gateway.answer(QStringLiteral("GetExternalIPAddress"), [](const QByteArray&) {
        return ok(QStringLiteral("<NewExternalIPAddress>8.8.4.4</NewExternalIPAddress>"));
    });
    // With probe set, a public address is enough: the run ends without opening a port.
    statuses = run(gateway, true, QStringLiteral("nothing changed"));
    EXPECT_EQ(statuses.last(),
              QStringLiteral("router found (UPnP) with a public address; nothing changed"));
}

TEST_F(UpnpMapperTest, MappingRetriesAndConflicts) {
    StubGateway gateway;
    gateway.answer(QStringLiteral("GetExternalIPAddress"), [](const QByteArray&) {
        return ok(QStringLiteral("<NewExternalIPAddress>8.8.4.4</NewExternalIPAddress>"));
    });
    QList<QByteArray> requests;
    // Refuses both attempts. Error 725 on the 3600 second lease makes the mapper try once more
    // with lease 0; the second refusal is final, so exactly two requests arrive.
    gateway.answer(QStringLiteral("AddPortMapping"), [&](const QByteArray& body) {
        requests.append(body);
        return upnpError(725);
    });
    QStringList statuses = run(gateway, false, QStringLiteral("did not open"));
    EXPECT_EQ(statuses.last(),
              QStringLiteral("the router did not open UDP port 7001 (UPnP error 725)"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].contains("<NewLeaseDuration>3600</NewLeaseDuration>"));
    EXPECT_TRUE(requests[1].contains("<NewLeaseDuration>0</NewLeaseDuration>"));
    // The client is this PC's own address as used towards the gateway, here loopback.
    EXPECT_TRUE(requests[0].contains("<NewInternalClient>127.0.0.1</NewInternalClient>"));

    gateway.answer(QStringLiteral("AddPortMapping"),
                   [](const QByteArray&) { return upnpError(718); });
    gateway.answer(QStringLiteral("GetSpecificPortMappingEntry"), [](const QByteArray&) {
        return ok(QStringLiteral("<NewInternalClient>127.0.0.1</NewInternalClient>"));
    });
    statuses = run(gateway, false, QStringLiteral("open on the router"));
    EXPECT_EQ(statuses.last(), QStringLiteral("UDP port 7001 open on the router (UPnP)"));

    // The same conflict with a foreign address is final, and the status names the device that
    // holds the port.
    gateway.answer(QStringLiteral("GetSpecificPortMappingEntry"), [](const QByteArray&) {
        return ok(QStringLiteral("<NewInternalClient>192.168.1.77</NewInternalClient>"));
    });
    statuses = run(gateway, false, QStringLiteral("another device"));
    EXPECT_EQ(statuses.last(),
              QStringLiteral("UDP port 7001 is forwarded to another device on your network "
                             "(192.168.1.77): choose another game port in Settings"));
}

TEST_F(UpnpMapperTest, AControlUrlOnAnotherHostIsNotFollowed) {
    StubGateway gateway;
    gateway.controlHost = QStringLiteral("127.0.0.2");
    const QStringList statuses = run(gateway, false, QStringLiteral("offers no port mapping"));
    EXPECT_EQ(statuses.last(), QStringLiteral("the router offers no port mapping (UPnP)"));
    EXPECT_TRUE(gateway.actions.isEmpty());
}

} // namespace
