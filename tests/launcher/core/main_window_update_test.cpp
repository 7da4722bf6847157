#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "launcher/core/game_catalog.h"
#include "launcher/core/main_window.h"
#include "launcher/core/settings.h"
#include "launcher/games/updater.h"
#include "launcher/pages/update_dialog.h"
#include "tests/fixtures/server/https_file_server.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/fixtures/server/test_ca.h"
#include "tests/launcher/games/update_test_support.h"
#include "tests/launcher/modal_answer.h"

using namespace updatetest;

namespace {

// An installed launcher, the release on an https server and a stand-in server that offers it.
class MainWindowUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_install.isValid());
        ASSERT_TRUE(GameCatalog::instance().load());
        // Trust holds for the whole process, so it has to be in place before the window opens its
        // first connection.
        ASSERT_TRUE(TestCa::trustForProcess()) << TestCa::shared().error.toStdString();
        ASSERT_TRUE(m_files.start());
        settings::setValue("rodado/upnp", false);
        settings::setValue("account/name", "alice"); // no create-account offer
    }

    // The window goes before the server it is connected to, so it cannot react to a dropped
    // connection while it is being taken down. The installation and the file server are plain
    // members and outlive both.
    void TearDown() override {
        m_window.reset();
        m_server.reset();
    }

    // Size and hash are computed from the very bytes being served, so the offer matches the
    // download. Calling it again replaces the served body, and an offer from an earlier call
    // should then no longer be used.
    QJsonObject serveRelease(int launcherMode = 0755) {
        QList<Entry> entries = release(QStringLiteral("1.0.10"));
        // The first entry is the launcher itself. With 0644 it has no execute bit: it can be
        // installed but not started.
        entries[0].mode = launcherMode;
        // Written outside the installed folder, so that the installation under test gains no extra
        // file.
        const QString zip = m_install.path(QStringLiteral("../release.zip"));
        const QString problem = writeZip(zip, entries);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        const QByteArray body = readFile(zip);
        QFile::remove(zip);
        m_files.setBody(body);
        return {{"version", "1.0.10"},
                {"size", static_cast<double>(body.size())},
                {"url", m_files.url()},
                {"sha256", QString::fromLatin1(
                               QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())},
                {"notes", "Fixes."}};
    }

    // Has to run before makeWindow, since a window that is already up would have started with
    // other settings. The offer is set before a client can connect, so the first welcome carries
    // it.
    StandInServer& startServer(StandInServer::Transport transport, const QJsonObject& offer) {
        m_server = std::make_unique<StandInServer>(transport);
        EXPECT_TRUE(m_server->listen());
        m_server->setWelcomeFields({{"update", offer}});
        settings::setValue("server/address", m_server->address());
        settings::setValue("server/fingerprint", m_server->fingerprint());
        settings::setValue("server/auto_connect", true);
        return *m_server;
    }

    // With autoUpdate the installation goes ahead without a click; without it the offer waits in a
    // dialog for an answer.
    MainWindow& makeWindow(bool autoUpdate) {
        LaunchOptions options;
        options.autoUpdate = autoUpdate;
        m_window = std::make_unique<MainWindow>(options);
        m_window->show();
        return *m_window;
    }

    // Hidden buttons are found too, so a test that cares about visibility has to check it. Null
    // means that no button has a text with this prefix.
    QPushButton* updateButton() const {
        for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
            if (button->text().startsWith(QStringLiteral("UPDATE TO"))) {
                return button;
            }
        }
        return nullptr;
    }

    // The text looked for is also the start of the line logged for a plain connection, "update:
    // 1.0.10 offered over a plain connection; ignored". A true result therefore says that the
    // offer arrived, not that it was accepted.
    bool welcomed() const {
        return waitUntil(
            [&] { return m_install.logText().contains(QStringLiteral("update: 1.0.10 offered")); });
    }

    Installation m_install;
    HttpsFileServer m_files;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<MainWindow> m_window;
};

TEST_F(MainWindowUpdateTest, AutoUpdateOverTlsInstallsStartsTheNewLauncherAndCloses) {
    startServer(StandInServer::Transport::Tls, serveRelease());
    MainWindow& window = makeWindow(true);
    // The new launcher leaves its command line in this file. Its existence shows that the launcher
    // ran, its contents that it was told the old version and the settings file in use.
    const QString record = m_install.path(QStringLiteral("started-1.0.10.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(record); }, 30000))
        << m_install.logText().toStdString();
    EXPECT_EQ(readFile(record).trimmed(),
              QStringLiteral("--updated 1.0.9 --config %1").arg(settings::iniPath()).toUtf8());
    // The window closes but is still owned by the fixture, so the reference stays valid here.
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.findChild<UpdateDialog*>(), nullptr);
    EXPECT_TRUE(
        readFile(m_install.path(QStringLiteral("VERSION.txt"))).startsWith("BRUX-Rodado 1.0.10,"));
    EXPECT_TRUE(m_install.logText().contains(QStringLiteral("update: 1.0.10 offered")));
    // Needed beside the check above, because the line for an ignored offer would satisfy that one
    // as well.
    EXPECT_FALSE(m_install.logText().contains(QStringLiteral("plain connection")));
}

TEST_F(MainWindowUpdateTest, TheSameOfferOverAPlainConnectionIsIgnored) {
    startServer(StandInServer::Transport::Plain, serveRelease());
    MainWindow& window = makeWindow(true);
    // Once this line is logged the connection is up, so lastPeer() below is the window's own
    // connection.
    ASSERT_TRUE(waitUntil([&] {
        return m_install.logText().contains(
            QStringLiteral("update: 1.0.10 offered over a plain connection; ignored"));
    }));
    // A message sent later on the same connection is ignored as well.
    m_server->lastPeer()->send({{"type", "update"},
                                {"version", "1.0.10"},
                                {"size", 10},
                                {"url", m_files.url()},
                                {"sha256", QString(64, 'a')}});
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time.
    // Zero requests afterwards show that no download was begun.
    spinEvents(300);
    EXPECT_EQ(m_files.requests(), 0);
    EXPECT_EQ(window.findChild<UpdateDialog*>(), nullptr);
    EXPECT_EQ(updateButton(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("VERSION.txt"))),
              "BRUX-Rodado 1.0.9, installed\n");
}

TEST_F(MainWindowUpdateTest, ADismissedOfferReturnsOnlyWhenRequiredOrAskedFor) {
    startServer(StandInServer::Transport::Tls, serveRelease());
    MainWindow& window = makeWindow(false);
    ASSERT_TRUE(welcomed());
    UpdateDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<UpdateDialog*>()) != nullptr; }));
    ASSERT_NE(updateButton(), nullptr);
    EXPECT_TRUE(updateButton()->isVisible());
    dialog->reject();
    // Waits until the dialog has left the window's children, not just until it is hidden;
    // otherwise the next checks could find the old one.
    ASSERT_TRUE(waitUntil([&] { return window.findChild<UpdateDialog*>() == nullptr; }));

    // The same version is offered again by a later message. Having been dismissed once, it must
    // not open a second dialog.
    QJsonObject update = Updater::parseOffer(serveRelease());
    update["type"] = "update";
    m_server->lastPeer()->send(update);
    spinEvents(300);
    EXPECT_EQ(window.findChild<UpdateDialog*>(), nullptr);

    // The server now refuses the client as outdated and nests the offer in the error. That makes
    // the update a requirement, which overrides the earlier dismissal.
    m_server->lastPeer()->send({{"type", "error"},
                                {"code", "client_outdated"},
                                {"message", "too old"},
                                {"update", Updater::parseOffer(update)}});
    ASSERT_TRUE(waitUntil([&] { return window.findChild<UpdateDialog*>() != nullptr; }));
    EXPECT_TRUE(m_install.logText().contains(
        QStringLiteral("update: 1.0.10 offered, needed to play online")));
    window.findChild<UpdateDialog*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return window.findChild<UpdateDialog*>() == nullptr; }));
    updateButton()->click();
    // Checked without a wait: the dialog has to exist when click() returns, so the button's
    // handler must not block until it is answered.
    EXPECT_NE(window.findChild<UpdateDialog*>(), nullptr);
}

TEST_F(MainWindowUpdateTest, ANewLauncherThatDoesNotStartIsReportedBeforeClosing) {
    startServer(StandInServer::Transport::Tls, serveRelease(0644));
    QString boxTitle;
    QString boxText;
    // Set up before the window exists, because a modal box runs its own event loop and would hold
    // up the test until somebody presses OK.
    const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    MainWindow& window = makeWindow(false);
    UpdateDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<UpdateDialog*>()) != nullptr; }));
    dialog->findChild<QPushButton*>(QStringLiteral("Primary"))->click();
    // The window closes even though the start failed, as the new version is already installed. The
    // box texts checked below were recorded on the way.
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }, 30000))
        << m_install.logText().toStdString();
    EXPECT_EQ(boxTitle, QStringLiteral("BRUX Rodado 1.0.10"));
    EXPECT_EQ(boxText, QStringLiteral("BRUX Rodado is now 1.0.10: start it again."));
    EXPECT_TRUE(
        m_install.logText().contains(QStringLiteral("update: the new launcher did not start")));
}

} // namespace
