#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/standin_server.h"

class QWidget;

// Play-page tests: settings in a folder of their own, the shipped catalogue, the launcher's
// look, and a stand-in server on loopback with plain TCP when a test asks for one.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Accounts "alice" and "bob" (password "s3cret-pass") exist.
    StandInServer& startServer();
    // A client connected (Rodado) to the stand-in server.
    ServerClient& connectClient();
    ServerClient& signIn(const QString& name);

    QTemporaryDir m_dir;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<ServerClient> m_client;
};

// Saves the widget's picture as build/screenshots/<name>.png (the temporary folder when run
// outside the build tree) and checks that it is not one flat colour.
void saveScreenshot(QWidget& widget, const QString& name);
