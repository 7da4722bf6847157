#include "tests/launcher/rodado/server_client_fixture.h"

#include <QFile>
#include <QJsonArray>

#include "launcher/core/settings.h"

// A message without a type gives an empty string, so the positions here match those in messages.
QStringList ClientSignals::messageTypes() const {
    QStringList types;
    for (const QJsonObject& message : messages) {
        types.append(message.value(QLatin1String("type")).toString());
    }
    return types;
}

// The clock is declared before the client, so it already exists when its address is passed here
// and it is destroyed after the client.
SecondClient::SecondClient() : client(nullptr, &clock) {
    QObject::connect(&client, &ServerClient::message, &client,
                     [this](const QJsonObject& msg) { messages.append(msg); });
    QObject::connect(&client, &ServerClient::tunnelData, &client,
                     [this](const QByteArray& packet) { tunnel.append(packet); });
}

QJsonObject SecondClient::last(const QString& type) const {
    return lastOf(messages, type);
}

QJsonObject lastOf(const QList<QJsonObject>& messages, const QString& type) {
    // Walking from the back makes the first match the newest one.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->value(QLatin1String("type")).toString() == type) {
            return *it;
        }
    }
    return {};
}

// The Qt application has to exist before a test creates sockets. Opening the settings inside the
// temporary folder gives each test its own state, and logText() reads the log from that same
// folder.
void ServerClientTest::SetUp() {
    ensureQtApplication();
    ASSERT_TRUE(m_dir.isValid());
    settings::open(m_dir.filePath(QStringLiteral("brux-launcher.ini")));
}

// EXPECT is used because ASSERT works only in functions that return void. The account added here
// has the name and password that signIn() uses by default.
StandInServer& ServerClientTest::startServer(StandInServer::Transport transport) {
    if (transport == StandInServer::Transport::Tls) {
        const TestCertificate& certificate = TestCertificate::shared();
        EXPECT_TRUE(certificate.isValid()) << certificate.error.toStdString();
    }
    m_server = std::make_unique<StandInServer>(transport);
    EXPECT_TRUE(m_server->listen());
    m_server->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret-pass"));
    return *m_server;
}

// The lambdas keep the address of m_signals, so a test may reset its content with an empty value
// and the recording goes on. The client is the context of every connection, so they end with it.
// What an earlier client recorded stays in place.
ServerClient& ServerClientTest::makeClient() {
    m_client = std::make_unique<ServerClient>(nullptr, &m_clock);
    ServerClient* client = m_client.get();
    ClientSignals* log = &m_signals;
    QObject::connect(client, &ServerClient::stateChanged, client,
                     [log](ServerClient::State state) { log->states.append(state); });
    QObject::connect(client, &ServerClient::message, client,
                     [log](const QJsonObject& msg) { log->messages.append(msg); });
    QObject::connect(client, &ServerClient::connectionError, client,
                     [log](const QString& text) { log->connectionErrors.append(text); });
    QObject::connect(client, &ServerClient::untrustedCertificate, client,
                     [log](const QString& fingerprint) { log->untrusted.append(fingerprint); });
    QObject::connect(client, &ServerClient::loggedIn, client,
                     [log](const QJsonObject& account) { log->loggedIn.append(account); });
    QObject::connect(client, &ServerClient::loggedOut, client, [log] { ++log->loggedOut; });
    QObject::connect(client, &ServerClient::resumeFailed, client, [log] { ++log->resumeFailed; });
    QObject::connect(client, &ServerClient::kicked, client,
                     [log](const QString& text) { log->kicked.append(text); });
    QObject::connect(client, &ServerClient::tunnelData, client,
                     [log](const QByteArray& packet) { log->tunnel.append(packet); });
    return *client;
}

void ServerClientTest::connectAndWelcome(const QString& pin) {
    // An existing client is kept, so a test can call makeClient() first to give it a token, or
    // call this again to reconnect with the same account and message numbers.
    if (!m_client) {
        makeClient();
    }
    m_client->connectTo(m_server->address(), pin);
    // A stored token may take it straight on to LoggedIn.
    ASSERT_TRUE(waitUntil([&] { return m_client->state() >= ServerClient::Rodado; }));
}

// A failed wait ends only this helper, not the test that called it.
void ServerClientTest::signIn(const QString& name, const QString& password) {
    m_client->login(name, password);
    ASSERT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::LoggedIn; }));
}

QString ServerClientTest::logText() const {
    QFile file(m_dir.filePath(QStringLiteral("brux-launcher.log")));
    // A log that cannot be opened reads as empty text. The file is read anew on every call, so
    // callers see the lines written since the last one.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// After a reconnect the list starts again with the new connection's hello at index 0.
QList<QByteArray> ServerClientTest::serverLines() const {
    StandInPeer* peer = m_server->lastPeer();
    return peer ? peer->lines : QList<QByteArray>();
}
