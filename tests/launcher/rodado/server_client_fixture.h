#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/manual_clock.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"

// What a client emitted, in order.
struct ClientSignals {
    QList<ServerClient::State> states;
    QList<QJsonObject> messages;
    QStringList connectionErrors;
    QStringList untrusted;
    QList<QJsonObject> loggedIn;
    int loggedOut = 0;
    int resumeFailed = 0;
    QStringList kicked;
    QList<QByteArray> tunnel;

    QStringList messageTypes() const;
};

// A second launcher beside the fixture's client, on its own clock, with what it received.
struct SecondClient {
    SecondClient();
    // The newest message of the type; empty when none came.
    QJsonObject last(const QString& type) const;
    ManualServerClock clock;
    ServerClient client;
    QList<QJsonObject> messages;
    QList<QByteArray> tunnel;
};

// The newest message of the type in the list; empty when there is none.
QJsonObject lastOf(const QList<QJsonObject>& messages, const QString& type);

// A client on a manual clock, a stand-in server, and the launcher log in a private folder.
class ServerClientTest : public ::testing::Test {
protected:
    void SetUp() override;

    StandInServer& startServer(StandInServer::Transport transport);
    ServerClient& makeClient();
    // Connects to the server and waits for the welcome.
    void connectAndWelcome(const QString& pin = QString());
    void signIn(const QString& name = QStringLiteral("alice"),
                const QString& password = QStringLiteral("s3cret-pass"));
    QString logText() const;
    // The lines the server's newest connection received.
    QList<QByteArray> serverLines() const;

    ManualServerClock m_clock;
    QTemporaryDir m_dir;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<ServerClient> m_client;
    ClientSignals m_signals;
};
