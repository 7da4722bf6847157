/*
 * Runs the line-based JSON conversation with the server over one socket. A connection goes from
 * connectTo through the socket's signals to sendHello, and the server's welcome and account
 * messages then raise the state. Nothing is sent or parsed until m_peerTrusted is set, at TCP
 * connect for plain links and after the pin check for TLS. Incoming bytes collect in m_readBuffer,
 * and each complete line goes through handleMessage, which updates the state and emits signals.
 * Listeners may reconnect from inside those signals, so m_connectionSerial marks which connection
 * a running step belongs to. Lost connections come back through scheduleReconnect unless
 * m_noReconnect is set.
 */
#include "launcher/rodado/server_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>

#include "launcher/core/launcher_log.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/json_fields.h"
#include "launcher/rodado/net_address.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_address.h"

namespace {

constexpr quint16 DEFAULT_UDP_PORT = 7778;

QString textField(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

} // namespace

// The server log takes m_clock in the initializer list, so m_clock must stay declared before
// m_serverLog in the class.
ServerClient::ServerClient(QObject* parent, ServerClock* clock, Intervals intervals)
    : QObject(parent), m_socket(new QSslSocket(this)), m_clock(clock ? clock : systemServerClock()),
      m_serverLog(std::make_unique<ServerLog>(m_clock)), m_intervals(intervals),
      m_reconnectDelayMs(intervals.reconnectFirstMs) {
    QSslConfiguration configuration = m_socket->sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The pin is the only trust: no certificate-authority or host-name check.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket->setSslConfiguration(configuration);

    m_pingTimer = m_clock->createTimer(false, [this] { sendPing(); });
    m_firstPingTimer = m_clock->createTimer(true, [this] {
        if (m_state == Rodado || m_state == LoggedIn) {
            sendPing();
        }
    });
    m_reconnectTimer = m_clock->createTimer(true, [this] { onReconnectTimer(); });

    connect(m_socket, &QSslSocket::connected, this, &ServerClient::onConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &ServerClient::onEncrypted);
    connect(m_socket, &QSslSocket::sslErrors, this, &ServerClient::onSslErrors);
    connect(m_socket, &QSslSocket::readyRead, this, &ServerClient::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &ServerClient::onDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(int(error)); });
}

ServerClient::~ServerClient() {
    // The socket would otherwise report its end into members already destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
}

// Emits only on a real change, so paths that both end in Offline, such as disconnectFrom and
// onDisconnected, notify listeners once.
void ServerClient::setState(State state) {
    if (m_state == state) {
        return;
    }
    m_state = state;
    emit stateChanged(state);
}

// Starts over from any state, and is also the path of automatic reconnects. It lifts an earlier
// m_noReconnect but leaves the reconnect delay alone, because resetting it here would undo the
// growth between attempts.
void ServerClient::connectTo(const QString& address, const QString& pin) {
    m_reconnectTimer->stop();
    m_noReconnect = false;
    m_certificateRefused = false;

    m_address = address.trimmed();
    m_pin = normalizeFingerprint(pin);
    const ServerAddress parsed = parseServerAddress(m_address);
    m_host = parsed.host;
    m_port = parsed.port;
    m_plain = parsed.plain;

    // Raised before the abort, so a read loop or a queued certificate report of the old connection
    // sees that it is outdated.
    ++m_connectionSerial;
    m_peerTrusted = false;
    m_socket->abort();
    // Aborting a live connection runs onDisconnected, which may have just armed this timer again;
    // left running, it would outlive the new attempt's start.
    m_reconnectTimer->stop();
    m_readBuffer.clear();
    m_welcome = {};
    m_account = {};
    setState(Connecting);

    launcherLog(QStringLiteral("server: connecting to %1:%2 (%3)")
                    .arg(m_host)
                    .arg(m_port)
                    .arg(m_plain ? QStringLiteral("plain") : QStringLiteral("tls")));
    if (m_plain) {
        m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite,
                                QAbstractSocket::IPv4Protocol);
    } else {
        m_socket->connectToHostEncrypted(m_host, m_port, QIODevice::ReadWrite,
                                         QAbstractSocket::IPv4Protocol);
    }
}

void ServerClient::disconnectFrom() {
    // Must be set before the socket closes, since onDisconnected would otherwise schedule a
    // reconnect.
    m_noReconnect = true;
    m_pingTimer->stop();
    m_firstPingTimer->stop();
    m_reconnectTimer->stop();
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->abort();
    }
    setState(Offline);
}

bool ServerClient::connectionUsable() const {
    return m_peerTrusted && m_socket->state() == QAbstractSocket::ConnectedState;
}

// The id replaces any "id" already in the caller's copy. Ids count up from 1 and are used up only
// by messages really written, so -1 never collides with one. Compact JSON contains no raw line
// break, which lets the newline mark the end of the message.
int ServerClient::send(QJsonObject message) {
    if (!connectionUsable()) {
        return -1;
    }
    const int id = m_nextId++;
    message.insert(QStringLiteral("id"), id);
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line.append('\n');
    m_socket->write(line);
    return id;
}

void ServerClient::sendTunnel(const QByteArray& packet) {
    if (!connectionUsable() || m_state != LoggedIn) {
        return;
    }
    QByteArray line;
    // Base64 grows data by a third, and the fixed text takes 28 bytes: a 1200-byte packet needs
    // 1600 + 28 = 1628 bytes and 1632 are reserved, so the line is built without reallocating.
    line.reserve(packet.size() * 4 / 3 + 32);
    // The JSON is written by hand because Base64 characters need no escaping.
    line.append(R"({"type":"tunnel","data":")");
    line.append(packet.toBase64());
    line.append("\"}\n");
    m_socket->write(line);
}

int ServerClient::login(const QString& name, const QString& password) {
    return send(protocol::toJson(protocol::Login{name, password}));
}

int ServerClient::registerAccount(const QString& name, const QString& password) {
    return send(protocol::toJson(protocol::Register{name, password}));
}

// The token is cleared first, so even if the request is dropped for lack of a connection, the next
// welcome does not sign the player in again.
void ServerClient::logout() {
    m_token.clear();
    send(protocol::toJson(protocol::Logout{}));
}

// Only stores the token; it is sent as an auth request when the next welcome arrives.
void ServerClient::setToken(const QString& token) {
    m_token = token;
}

QString ServerClient::accountName() const {
    return textField(m_account, "name");
}

QString ServerClient::udpToken() const {
    return textField(m_account, "udp_token");
}

// Read into an int so that the range can be checked before narrowing: 70000 gives 7778 rather than
// the 4464 a 16-bit cut would leave. Without a welcome the result is 7778 too.
quint16 ServerClient::udpPort() const {
    int port = DEFAULT_UDP_PORT;
    protocol::readValue(m_welcome.value(QLatin1String("udp_port")), port);
    return (port >= 0 && port <= 65535) ? quint16(port) : DEFAULT_UDP_PORT;
}

// False before the welcome and after a disconnect, when m_welcome is empty.
bool ServerClient::hasFeature(const QString& feature) const {
    const QJsonArray features = m_welcome.value(QLatin1String("features")).toArray();
    return std::any_of(features.begin(), features.end(), [&](const QJsonValue& value) {
        return value.isString() && value.toString() == feature;
    });
}

QHostAddress ServerClient::peerAddress() const {
    return unmapIpv4(m_socket->peerAddress());
}

QHostAddress ServerClient::localAddress() const {
    return unmapIpv4(m_socket->localAddress());
}

QString ServerClient::linkType() const {
    return linkTypeOf(m_socket->localAddress());
}

void ServerClient::onConnected() {
    // Turns off the system's batching of small writes, which could hold back short lines such as
    // pings and tunnel packets.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Over TLS this signal comes before the handshake, so the hello waits for onEncrypted.
    if (m_plain) {
        m_peerTrusted = true;
        sendHello();
    }
}

// With no pin the errors are ignored just to let the handshake finish; onEncrypted then refuses
// the connection and reports the fingerprint. A pin that does not match leaves the errors
// standing.
void ServerClient::onSslErrors() {
    if (m_pin.isEmpty() || certificateFingerprint(m_socket->peerCertificate()) == m_pin) {
        m_socket->ignoreSslErrors();
    }
}

// Decides whether the TLS peer is trusted. There are three outcomes: no pin yet, which reports the
// fingerprint so it can be confirmed; a match, which starts the conversation; and anything else,
// which is refused as a mismatch.
void ServerClient::onEncrypted() {
    const QString fingerprint = certificateFingerprint(m_socket->peerCertificate());
    if (!fingerprint.isEmpty()) {
        m_certificateFingerprint = fingerprint;
    }
    if (m_pin.isEmpty() && !fingerprint.isEmpty()) {
        launcherLog(QStringLiteral("server: certificate %1 is not trusted yet").arg(fingerprint));
        refuseCertificate([this, fingerprint] { emit untrustedCertificate(fingerprint); });
        return;
    }
    // The emptiness test matters: with no pin and no certificate both strings are empty and would
    // compare equal.
    if (!fingerprint.isEmpty() && fingerprint == m_pin) {
        m_peerTrusted = true;
        sendHello();
        // Bytes that arrived before the pin matched were left in the socket by onReadyRead, and no
        // new signal is due for them, so they are read now.
        if (m_socket->bytesAvailable() > 0) {
            onReadyRead();
        }
        return;
    }
    launcherLog(
        QStringLiteral("server: certificate mismatch, got %1 expected %2").arg(fingerprint, m_pin));
    const QString text = tr("The server's certificate (%1) does not match the pinned fingerprint. "
                            "Check the fingerprint in Settings.")
                             .arg(formatFingerprint(fingerprint));
    refuseCertificate([this, text] { emit connectionError(text); });
}

// Both flags are set before the abort: one keeps onDisconnected from reconnecting, the other keeps
// onSocketError from reporting a second error. The serial is read after the abort, because the
// disconnect itself raises it; a later change means a newer connection, and the report is dropped.
void ServerClient::refuseCertificate(std::function<void()> report) {
    m_noReconnect = true;
    m_certificateRefused = true;
    m_socket->abort();
    // Reported after the socket's own signal has returned: the usual answer is a new
    // connectTo, which the socket cannot take from inside its handshake.
    const quint64 serial = m_connectionSerial;
    QMetaObject::invokeMethod(
        this,
        [this, serial, report = std::move(report)] {
            if (serial == m_connectionSerial) {
                report();
            }
        },
        Qt::QueuedConnection);
}

void ServerClient::sendHello() {
    // The delay returns to its first value only here, once the peer is trusted, so a server that
    // accepts TCP but fails the pin check does not reset it.
    m_reconnectDelayMs = m_intervals.reconnectFirstMs;
    send(protocol::toJson(protocol::Hello{}));
}

// A newer ping replaces the pending id, so only the latest one is timed and a late pong to an
// earlier ping is ignored. If the send is dropped, the id is -1 and no pong is awaited.
void ServerClient::sendPing() {
    m_pendingPingId = send(protocol::toJson(protocol::Ping{}));
    m_pingSentMs = m_clock->nowMs();
}

void ServerClient::onReadyRead() {
    if (!m_peerTrusted) {
        return; // TLS bytes wait until the pin matched
    }
    if (m_readBuffer.isEmpty()) {
        m_readBuffer = m_socket->readAll();
    } else {
        m_readBuffer.append(m_socket->readAll());
    }
    const quint64 serial = m_connectionSerial;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = m_readBuffer.indexOf('\n', start);
        if (newline < 0) {
            break;
        }
        // The view and the raw-data array below point into m_readBuffer without copying, so the
        // buffer must not change until parsing is done. Trimming also removes a carriage return
        // before the newline.
        const QByteArrayView line =
            QByteArrayView(m_readBuffer.constData() + start, newline - start).trimmed();
        start = newline + 1;
        if (line.isEmpty()) {
            continue;
        }
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
        // A malformed line is skipped without ending the connection.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            continue;
        }
        handleMessage(document.object());
        if (serial != m_connectionSerial) {
            return; // a listener ended or replaced the connection; its buffer is gone
        }
    }
    // Consumed lines are removed in one step: from "A\nB\nC", start ends at 4 and "C" stays until
    // the rest of it arrives.
    m_readBuffer.remove(0, start);
    if (m_readBuffer.size() > MAX_LINE_BYTES) {
        launcherLog(QStringLiteral("server: line too long, dropping connection"));
        m_socket->abort();
    }
}

// State and specific signals come first and the general message signal last, so its listeners see
// the updated state. Tunnel packets return early and never reach that signal.
void ServerClient::handleMessage(const QJsonObject& msg) {
    const QString type = protocol::messageType(msg);
    if (type == QLatin1String("tunnel")) {
        emit tunnelData(QByteArray::fromBase64(textField(msg, "data").toLatin1()));
        return;
    }
    if (type == QLatin1String("welcome")) {
        m_welcome = msg;
        setState(Rodado);
        m_pingTimer->start(m_intervals.pingMs);
        // Measures the round trip at once; the single-shot timer repeats it shortly after, and the
        // regular timer follows at its own interval.
        sendPing();
        m_firstPingTimer->start(m_intervals.firstPingMs);
        int online = 0;
        protocol::readValue(msg.value(QLatin1String("rodado")), online);
        m_serverLog->write(
            QStringLiteral("server: welcome from %1 %2, %3 online")
                .arg(logField(textField(msg, "server")), logField(textField(msg, "version")))
                .arg(online));
        // A token kept from an earlier sign-in resumes the session after a reconnect without
        // asking for the password.
        if (!m_token.isEmpty()) {
            send(protocol::toJson(protocol::Auth{m_token}));
        }
    } else if (type == QLatin1String("account")) {
        m_account = msg;
        m_token = textField(msg, "token");
        setState(LoggedIn);
        m_serverLog->write(
            QStringLiteral("server: logged in as %1").arg(logField(textField(msg, "name"))));
        emit loggedIn(msg);
    } else if (type == QLatin1String("pong")) {
        // Starts at -2, which no ping carries, so it cannot match by accident.
        int id = -2;
        protocol::readValue(msg.value(QLatin1String("id")), id);
        if (m_pendingPingId != -1 && id == m_pendingPingId) {
            m_rttMs = int(m_clock->nowMs() - m_pingSentMs);
            m_pendingPingId = -1;
        }
    } else if (type == QLatin1String("logged_out")) {
        m_account = {};
        setState(Rodado);
        emit loggedOut();
    } else if (type == QLatin1String("error")) {
        handleError(msg);
    }
    emit message(msg);
}

void ServerClient::handleError(const QJsonObject& msg) {
    const QString code = textField(msg, "code");
    const QString re = textField(msg, "re");
    const QString text = textField(msg, "message");
    m_serverLog->write(QStringLiteral("server: error %1 (%2): %3")
                           .arg(logField(code), logField(re), logField(text)));
    // Tested before the codes: a failed resume drops the token whatever its code, or each later
    // welcome would try it again.
    if (re == QLatin1String("auth")) {
        m_token.clear();
        emit resumeFailed();
    } else if (code == QLatin1String("logged_in_elsewhere")) {
        m_account = {};
        m_token.clear();
        // Stays set until the next connectTo, so the launcher does not sign in again by itself and
        // displace the other session.
        m_noReconnect = true;
        emit kicked(text);
    } else if (code == QLatin1String("proto_mismatch") ||
               code == QLatin1String("client_outdated")) {
        m_noReconnect = true;
        emit connectionError(text);
    }
}

void ServerClient::onDisconnected() {
    ++m_connectionSerial;
    m_peerTrusted = false;
    m_readBuffer.clear();
    m_pingTimer->stop();
    m_firstPingTimer->stop();
    // Kept before setState overwrites it, because loggedOut is emitted only if an account was
    // signed in. The token is not cleared here, which is what allows the resume.
    const State old = m_state;
    m_welcome = {};
    setState(Offline);
    if (old == LoggedIn) {
        emit loggedOut();
    }
    launcherLog(QStringLiteral("server: disconnected"));
    scheduleReconnect();
}

void ServerClient::onSocketError(int error) {
    // A remote close after the welcome is left to onDisconnected, and a refused certificate has
    // its own report.
    if ((error == QAbstractSocket::RemoteHostClosedError && m_state != Connecting) ||
        m_certificateRefused) {
        return;
    }
    const QString text = m_socket->errorString();
    launcherLog(QStringLiteral("server: socket error %1: %2").arg(error).arg(text));
    const quint64 serial = m_connectionSerial;
    emit connectionError(text);
    if (serial != m_connectionSerial) {
        return; // a listener already connected anew
    }
    // A failed connection attempt may never emit disconnected, so going offline and retrying is
    // handled here as well.
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        setState(Offline);
        scheduleReconnect();
    }
}

// With the default intervals the waits are 3, 6, 12, 24 and then 30 seconds, as the doubled 48 is
// capped. The active-timer check keeps an error and a disconnect from the same loss from doubling
// the delay twice.
void ServerClient::scheduleReconnect() {
    if (m_noReconnect || m_reconnectTimer->isActive()) {
        return;
    }
    m_reconnectTimer->start(m_reconnectDelayMs);
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, m_intervals.reconnectMaxMs);
}

void ServerClient::onReconnectTimer() {
    if (m_noReconnect || m_state != Offline) {
        return;
    }
    // Passes the very members that connectTo assigns, so connectTo must finish reading each
    // argument before overwriting it.
    connectTo(m_address, m_pin);
}
