/*
 * Prepares what a page test runs on: its own settings file, the loaded catalogue and the
 * application-wide style, set before any page is built. The server and client are made only on
 * request. signIn goes through connectClient, which reads the server's address, so startServer has
 * to be called first.
 */
#include "tests/launcher/pages/page_test_support.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"

void PageTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    settings::open(m_dir.filePath("brux-launcher.ini"), m_dir.path());
    ASSERT_TRUE(GameCatalog::instance().load());
    qApp->setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(styleSheet());
}

void PageTest::TearDown() {
    // The client is destroyed first, while the server it is connected to still exists.
    m_client.reset();
    m_server.reset();
}

StandInServer& PageTest::startServer() {
    m_server = std::make_unique<StandInServer>(StandInServer::Transport::Plain);
    // A failure is only recorded here, because GoogleTest's fatal assertions need a function
    // returning void and this one returns a reference.
    EXPECT_TRUE(m_server->listen());
    m_server->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret-pass"));
    m_server->addAccount(QStringLiteral("bob"), QStringLiteral("s3cret-pass"));
    return *m_server;
}

ServerClient& PageTest::connectClient() {
    m_client = std::make_unique<ServerClient>();
    m_client->connectTo(m_server->address(), QString());
    EXPECT_TRUE(waitUntil([&] { return m_client->state() == ServerClient::Rodado; }));
    return *m_client;
}

ServerClient& PageTest::signIn(const QString& name) {
    ServerClient& client = connectClient();
    client.login(name, QStringLiteral("s3cret-pass"));
    EXPECT_TRUE(waitUntil([&] { return client.state() == ServerClient::LoggedIn; }));
    return client;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
    const QString folder =
        bin.isEmpty() ? QDir::tempPath() : QDir(bin + QStringLiteral("/../screenshots")).path();
    QDir().mkpath(folder);
    if (!widget.isVisible()) {
        widget.show();
    }
    // Pending layout and paint events are handled before the picture is taken.
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    // Compares every seventh pixel in both directions with the top left one and stops at the first
    // difference; detail falling between the samples goes unseen.
    for (int y = 0; y < image.height() && !varied; y += 7) {
        for (int x = 0; x < image.width() && !varied; x += 7) {
            varied = image.pixel(x, y) != first;
        }
    }
    EXPECT_TRUE(varied) << name.toStdString();
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}
