/*
 * Drives a real MainWindow, built by the MainWindowTest fixture over fresh settings in a temporary
 * folder, and checks what a user would see in it. Settings and options are put in place before
 * makeWindow(), because the window reads them while it starts. Connection tests talk to a
 * StandInServer over TLS, while the match test emits the MatchController's signals by itself and
 * needs no server. Widgets are found by object name, so renaming one in the window breaks the
 * tests here. Some tests also save pictures for people to look at.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "launcher/core/game_catalog.h"
#include "launcher/core/gamepad_nav.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page.h"
#include "launcher/core/page_names.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/launcher/modal_answer.h"

namespace {

// Both styles are compared word for word with the notice bar's style sheet, so a change of look
// there has to be repeated here.
const QString WARNING_STYLE =
    QStringLiteral("background:#5A0911; color:#FFFFFF; padding:8px 24px; font-weight:600;");
const QString PLAIN_STYLE = QStringLiteral(
    "background:#1C1C22; color:#F0E6D8; padding:8px 24px; border-bottom:1px solid #8E0E1C;");

// Pictures are kept in the build tree (build/screenshots) to be looked at after the run.
QString screenshotFolder(const QTemporaryDir& dir) {
    const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
    // Without BRUX_TEST_BIN the pictures go to the temporary folder and vanish with it.
    const QString folder = bin.isEmpty() ? dir.path() : bin + "/../screenshots";
    QDir().mkpath(folder);
    return folder;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Comes first, as the setValue() calls below and the window work on the settings opened
        // here.
        settings::open(m_dir.filePath("brux-launcher.ini"), m_dir.path());
        ASSERT_TRUE(GameCatalog::instance().load());
        // Style, palette and style sheet are fixed so that colours and sizes do not depend on the
        // desktop's theme.
        qApp->setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(darkPalette());
        qApp->setStyleSheet(styleSheet());
        // Nothing connects unless a test asks for it.
        settings::setValue("server/auto_connect", false);
        settings::setValue("rodado/upnp", false);
    }

    // The window goes before the server, so its client never outlives the peer it talks to. Tests
    // that loop also call this at the end of a round; the second call by the framework finds empty
    // pointers and does nothing.
    void TearDown() override {
        m_window.reset();
        m_server.reset();
    }

    MainWindow& makeWindow(const LaunchOptions& options = LaunchOptions()) {
        // The new window is built before the assignment destroys an old one. A test that makes
        // several resets m_window in between, so that two never exist together.
        m_window = std::make_unique<MainWindow>(options);
        return *m_window;
    }

    // Must run before makeWindow(): it stores the address and turns on the automatic connection
    // that SetUp() had switched off.
    StandInServer& startServer() {
        m_server = std::make_unique<StandInServer>(StandInServer::Transport::Tls);
        EXPECT_TRUE(m_server->listen());
        m_server->addAccount("alice", "s3cret-pass");
        settings::setValue("server/address", m_server->address());
        settings::setValue("server/auto_connect", true);
        return *m_server;
    }

    // A resume token the stand-in gave out, from a sign-in of another client.
    QString tokenFromSignIn() {
        ServerClient client;
        // The right fingerprint is passed along, so no certificate question arises.
        client.connectTo(m_server->address(), m_server->fingerprint());
        // An ASSERT cannot be used in a function that returns a value. After a failure the token
        // is likely to be empty, which the caller checks.
        EXPECT_TRUE(waitUntil([&] { return client.state() == ServerClient::Rodado; }));
        client.login("alice", "s3cret-pass");
        EXPECT_TRUE(waitUntil([&] { return client.state() == ServerClient::LoggedIn; }));
        const QString token = client.account().value("token").toString();
        client.disconnectFrom();
        return token;
    }

    template <typename T>
    T* child(const char* name) const {
        // Gives a null pointer when no child has this name and type.
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }
    // Searches by type alone, which relies on the window having just one such child; stack() does
    // the same.
    ServerClient* client() const { return m_window->findChild<ServerClient*>(); }
    QString statusText() const { return child<QLabel>("StatusLabel")->text(); }
    QStackedWidget* stack() const { return m_window->findChild<QStackedWidget*>(); }
    // Each page sits in a scroll area of the stack.
    QWidget* currentPage() const {
        return qobject_cast<QScrollArea*>(stack()->currentWidget())->widget();
    }

    // Members are destroyed in reverse order: window, server, then the folder that holds the
    // settings and the log.
    QTemporaryDir m_dir;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<MainWindow> m_window;
};

// The certificate question: No is the default (Enter never trusts) and the Escape answer;
// No stays offline with no pin, Yes pins the lower-case fingerprint and connects.
TEST_F(MainWindowTest, UnknownCertificateAsksWithNoAsTheDefault) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool connects;
    };
    for (const Case c : {Case{QMessageBox::No, false}, Case{QMessageBox::Yes, true}}) {
        SCOPED_TRACE(c.connects ? "yes" : "no");
        startServer();
        // The pin is cleared so that the certificate is unknown and the question must come.
        settings::setValue("server/fingerprint", QString());
        settings::setValue("account/name", "alice"); // no create-account offer
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
        QString boxText;
        int asked = 0;
        // Set up before show(), because a modal question holds up the code that opened it and has
        // to be answered from inside. Other message boxes are passed over by their object name.
        const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
            if (box->objectName() != QLatin1String("TrustQuestion")) {
                return;
            }
            ++asked;
            // The buttons and the text are noted before the click, which closes the box.
            defaultButton = box->standardButton(box->defaultButton());
            escapeButton = box->standardButton(qobject_cast<QAbstractButton*>(box->escapeButton()));
            boxText = box->text();
            box->button(c.answer)->click();
        });
        makeWindow().show();

        ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
        EXPECT_EQ(defaultButton, QMessageBox::No);
        EXPECT_EQ(escapeButton, QMessageBox::No);
        // The box shows the fingerprint in its readable form, while the settings keep the plain
        // one that the server reports.
        EXPECT_TRUE(boxText.contains(formatFingerprint(m_server->fingerprint())))
            << boxText.toStdString();
        if (c.connects) {
            EXPECT_EQ(settings::serverFingerprint(), m_server->fingerprint());
            EXPECT_EQ(settings::serverFingerprint(), settings::serverFingerprint().toLower());
            ASSERT_TRUE(waitUntil([&] { return client()->state() == ServerClient::Rodado; }));
            EXPECT_EQ(statusText(),
                      QStringLiteral("Connected to %1 (not signed in)").arg(m_server->address()));
        } else {
            // Nothing is expected to happen, so there is no condition to wait for. The 300 ms give
            // a wrong reconnection time to show up in the count below.
            spinEvents(300);
            EXPECT_EQ(client()->state(), ServerClient::Offline);
            EXPECT_TRUE(statusText().startsWith("Offline")) << statusText().toStdString();
            EXPECT_TRUE(settings::serverFingerprint().isEmpty());
            // Only the connection that met the certificate was made; a refusal is not followed by
            // another try.
            EXPECT_EQ(m_server->connectionCount(), 1);
        }
        // Connecting after Yes must not ask a second time.
        EXPECT_EQ(asked, 1);
        // Ends the round by hand, so the next one starts with no window and a new server.
        TearDown();
    }
}

// The stored token signs in by itself unless --user names another account; --user never
// touches the stored account.
TEST_F(MainWindowTest, StoredTokenSignsInUnlessAUserIsGiven) {
    for (const bool withUser : {false, true}) {
        SCOPED_TRACE(withUser ? "--user" : "stored");
        startServer();
        // This sign-in is the server's first connection, which is why the count further down is 2
        // and not 1.
        const QString token = tokenFromSignIn();
        ASSERT_FALSE(token.isEmpty());
        settings::setValue("server/fingerprint", m_server->fingerprint());
        settings::setValue("account/token", token);
        settings::setValue("account/name", "alice");
        LaunchOptions options;
        if (withUser) {
            options.user = "bob";
        }
        makeWindow(options).show();
        if (withUser) {
            ASSERT_TRUE(waitUntil([&] { return client()->state() == ServerClient::Rodado; }));
            // Leaves time for an unwanted sign-in. The missing "auth" message then proves that the
            // token was not even sent.
            spinEvents(300);
            EXPECT_EQ(client()->state(), ServerClient::Rodado);
            EXPECT_TRUE(m_server->lastPeer()->receivedOfType("auth").isEmpty());
            EXPECT_EQ(child<QPushButton>("AccountButton")->text(), "SIGN IN");
        } else {
            ASSERT_TRUE(waitUntil([&] { return client()->state() == ServerClient::LoggedIn; }));
            EXPECT_EQ(statusText(),
                      QStringLiteral("Connected to %1 as %2").arg(m_server->address(), "alice"));
            EXPECT_EQ(child<QPushButton>("AccountButton")->text(), QStringLiteral("●  alice"));
            // Closing is never refused, even signed in; the connection ends for good.
            EXPECT_TRUE(m_window->close());
            EXPECT_EQ(client()->state(), ServerClient::Offline);
            // Gives a client that reconnects by itself the time to be counted.
            spinEvents(200);
            EXPECT_EQ(m_server->connectionCount(), 2); // the token's sign-in and this one
        }
        // A resumed sign-in is remembered with the token it brought; --user touches nothing.
        EXPECT_EQ(settings::value("account/token").toString(),
                  withUser ? token : m_server->tokenOf("alice"));
        TearDown();
    }
}

// Server notices are plain text in their level's style, and hide 20 s after the newest one.
TEST_F(MainWindowTest, NoticesShowAsPlainTextAndHide) {
    startServer();
    // The pin is stored beforehand, so the connection comes up without the certificate question.
    settings::setValue("server/fingerprint", m_server->fingerprint());
    settings::setValue("account/name", "alice");
    makeWindow().show();
    ASSERT_TRUE(waitUntil([&] { return client()->state() == ServerClient::Rodado; }));
    auto* notice = child<QLabel>("Notice");
    auto* timer = child<QTimer>("NoticeTimer");
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(notice->isVisible());

    struct Case {
        const char* level;
        QString style;
    };
    // Tags, a link and an entity: each would look different if the label took the text as rich
    // text.
    const QString text = QStringLiteral("<b>Maintenance</b> at <a href='x'>10:00</a> &amp; more");
    // Only the exact level "warn" gets the warning style; "warning" is treated like "info".
    for (const Case& c :
         {Case{"warn", WARNING_STYLE}, Case{"warning", PLAIN_STYLE}, Case{"info", PLAIN_STYLE}}) {
        SCOPED_TRACE(c.level);
        const QString shown = text + " (" + c.level + ")";
        m_server->lastPeer()->send(
            QJsonObject{{"type", "notice"}, {"level", c.level}, {"text", shown}});
        // From the second round on the bar is already visible, so the text has to be awaited too.
        ASSERT_TRUE(waitUntil([&] { return notice->isVisible() && notice->text() == shown; }));
        EXPECT_EQ(notice->styleSheet(), c.style);
        EXPECT_EQ(notice->textFormat(), Qt::PlainText);
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 20000);
        EXPECT_GT(timer->remainingTime(), 19000);
    }
    // Its time up, the bar hides.
    timer->start(1);
    // Restarting the timer with 1 ms stands in for the 20 s, and its timeout still has to hide the
    // bar.
    EXPECT_TRUE(waitUntil([&] { return !notice->isVisible(); }));
}

// A picture of the whole window, in a folder made with its parents.
TEST_F(MainWindowTest, SnapshotIsAPngOfTheWindow) {
    LaunchOptions options;
    // None of these folders exists yet, so saving has to create the whole path.
    options.snapDir = m_dir.filePath("pictures/of/the/window");
    MainWindow& window = makeWindow(options);
    window.show();
    // The window must be on screen with its layout done before a picture of it means anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The name is given without an ending; ".png" is added by the window.
    window.saveSnapshot("first");
    const QString path = options.snapDir + "/first.png";
    const QImage picture(path);
    ASSERT_FALSE(picture.isNull());
    // The picture is in device pixels: a window of 1000 x 700 at a ratio of 2 gives 2000 x 1400.
    EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio());
    QFile log(m_dir.filePath("brux-launcher.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QStringLiteral("snap: %1 saved").arg(path).toUtf8()));
}

// The first page: --extract, then --local-test, then --queue, then --page, then ui/page; the
// stored name is always the table's.
TEST_F(MainWindowTest, InitialPageFollowsTheOptionsInTheirOrder) {
    // One row holds the three options and --page, the stored page, the index expected and the name
    // that must be stored afterwards.
    struct Case {
        const char* extract;
        bool localTest;
        const char* queue;
        const char* page;
        const char* stored;
        int index;
        const char* storedAfter;
    };
    // Rows drop one option after the other, so each shows which is next in line. Queue names are
    // case-sensitive: "Casual" is passed over and --page decides. An unknown page such as
    // "nowhere" leads to RANKED and not back to the stored "jukebox".
    const Case cases[] = {
        {"disc.iso", true, "ranked", "lobby", "jukebox", pages::BUILD, "build"},
        {"", true, "ranked", "lobby", "jukebox", pages::SINGLE, "single"},
        {"", false, "casual", "lobby", "jukebox", pages::CASUAL, "casual"},
        {"", false, "ranked", "lobby", "jukebox", pages::RANKED, "ranked"},
        {"", false, "Casual", "lobby", "jukebox", pages::LOBBY, "lobby"},
        {"", false, "", "practice", "jukebox", pages::SINGLE, "single"},
        {"", false, "", "", "jukebox", pages::JUKEBOX, "jukebox"},
        {"", false, "", "", "settings", pages::SETTINGS, "settings"},
        {"", false, "", "nowhere", "jukebox", pages::RANKED, "ranked"},
        {"", false, "", "", "", pages::RANKED, "ranked"},
    };
    for (const Case& c : cases) {
        LaunchOptions options;
        options.extractImage = c.extract;
        options.localTest = c.localTest;
        options.queue = c.queue;
        options.page = c.page;
        SCOPED_TRACE(std::string(c.extract) + "|" + c.queue + "|" + c.page + "|" + c.stored);
        // The choice is tested alone first, then through a window, which also has to show the page
        // and store its name.
        EXPECT_EQ(pages::initialIndex(options, c.stored), c.index);
        settings::setValue("ui/page", c.stored);
        makeWindow(options);
        EXPECT_EQ(stack()->currentIndex(), c.index);
        EXPECT_EQ(settings::value("ui/page").toString(), c.storedAfter);
        EXPECT_TRUE(m_window->findChildren<QButtonGroup*>().size() >= 2);
        m_window.reset();
    }
}

// Options stored before any page is built, the game fallback and the gamepad's page step.
TEST_F(MainWindowTest, OptionsGameAndPageStep) {
    struct Case {
        const char* value;
        bool stored;
    };
    // Only the exact word "off" switches these settings off; "Off" and even "0" leave them on.
    for (const Case& c :
         {Case{"off", false}, Case{"on", true}, Case{"Off", true}, Case{"0", true}}) {
        SCOPED_TRACE(c.value);
        LaunchOptions options;
        options.practice = c.value;
        options.searchAgain = c.value;
        options.deathTraps = c.value;
        // No such game exists, so the window has to fall back to "tqb".
        options.game = "nothing-like-it";
        options.fingerprint = "AB:CD:EF";
        makeWindow(options);
        EXPECT_EQ(settings::practiceWhileWaiting(), c.stored);
        EXPECT_EQ(settings::searchAgain(), c.stored);
        EXPECT_EQ(settings::deathTraps(), c.stored);
        // The colons are removed and the letters lowered: "AB:CD:EF" is stored as "abcdef".
        EXPECT_EQ(settings::serverFingerprint(), "abcdef");
        EXPECT_EQ(settings::value("ui/game").toString(), "tqb");
        EXPECT_EQ(m_window->windowTitle(),
                  "BRUX Rodado - " + GameCatalog::instance().find("tqb")->title);
        for (int i = 0; i < pages::COUNT; ++i) {
            EXPECT_EQ(m_window->page(i)->gameId(), "tqb") << i;
        }
        m_window.reset();
    }

    makeWindow();
    // The pad's page step is called directly, so no gamepad is needed.
    GamepadNav* pad = m_window->findChild<GamepadNav*>();
    ASSERT_NE(pad, nullptr);
    m_window->showPage(0);
    // Stepping back from page 0 wraps round to the last page, SETTINGS, and one step forward wraps
    // to RANKED again.
    pad->onPageStep(-1);
    EXPECT_EQ(stack()->currentIndex(), pages::SETTINGS);
    pad->onPageStep(1);
    EXPECT_EQ(stack()->currentIndex(), pages::RANKED);
    EXPECT_FALSE(pad->isSuspended());
    m_window->showPage(pages::COUNT); // out of range: ignored
    EXPECT_EQ(stack()->currentIndex(), pages::RANKED);

    // Choosing a game reaches every page and the title; the selector checks exactly one button.
    auto buttons = m_window->findChildren<QPushButton*>("GameButton");
    // One button for each game in the catalogue.
    ASSERT_EQ(buttons.size(), GameCatalog::instance().games.size());
    QPushButton* last = buttons.last();
    last->click();
    // The button carries its game's id as a property, which is what the settings and the pages
    // must receive.
    const QString id = last->property("gameId").toString();
    EXPECT_EQ(settings::value("ui/game").toString(), id);
    for (QPushButton* button : buttons) {
        EXPECT_EQ(button->isChecked(), button == last);
    }
    for (int i = 0; i < pages::COUNT; ++i) {
        EXPECT_EQ(m_window->page(i)->gameId(), id) << i;
    }
}

// The window in the full look: the first paint and every page, saved to look at.
TEST_F(MainWindowTest, FirstPaintAndEveryPageAreSaved) {
    LaunchOptions options;
    options.game = "tqb";
    MainWindow& window = makeWindow(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Gives the first painting a moment to settle before the picture is taken.
    QTest::qWait(100);
    const QString folder = screenshotFolder(m_dir);
    const QImage first = window.grab().toImage();
    ASSERT_TRUE(first.save(folder + "/launcher-main-window.png"));
    // Read back from disk, which shows that a readable picture was written.
    EXPECT_FALSE(QImage(folder + "/launcher-main-window.png").isNull());

    // The page background is the theme's; the footer reads offline.
    const qreal ratio = first.devicePixelRatio();
    const QWidget* page = currentPage();
    // Point (4, 4) of the page lies near its corner, clear of the content. It is mapped to the
    // window and then multiplied by the ratio, as the picture counts device pixels: (200, 80) at a
    // ratio of 2 becomes (400, 160).
    EXPECT_EQ(first.pixelColor(page->mapTo(&window, QPoint(4, 4)) * ratio),
              QColor(0x0C, 0x0C, 0x0E));
    EXPECT_EQ(statusText(), "Offline");
    EXPECT_EQ(child<QLabel>("GameStatusLabel")->text(), "Game: not running");
    EXPECT_FALSE(child<QLabel>("Notice")->isVisible());

    const QStringList names = pages::names();
    const QStringList labels{"RANKED",      "PLEMO",      "LOBBY",    "SINGLE PLAYER", "JUKEBOX",
                             "LEADERBOARD", "BUILD GAME", "CONTROLS", "SETTINGS"};
    // Only the first three pages have a title that differs from their button's label.
    QStringList titles = labels;
    titles[0] = "RANKED QUORL";
    titles[1] = "PLEMO QUORL";
    titles[2] = "LOBBIES";
    const auto navButtons = window.findChildren<QPushButton*>("NavButton");
    ASSERT_EQ(navButtons.size(), pages::COUNT);
    // The buttons, labels, titles and names run in the same order as the page indexes, so i serves
    // for all of them.
    for (int i = 0; i < pages::COUNT; ++i) {
        navButtons[i]->click();
        EXPECT_EQ(stack()->currentIndex(), i);
        EXPECT_EQ(navButtons[i]->text(), labels[i]);
        EXPECT_TRUE(currentPage()->inherits("Page"));
        auto* title = currentPage()->findChild<QLabel*>("PageTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), titles[i]);
        EXPECT_EQ(settings::value("ui/page").toString(), names[i]);
        // Lets the new page be laid out and painted before it is grabbed.
        QTest::qWait(30);
        const QString path =
            QStringLiteral("%1/launcher-page-%2-%3.png").arg(folder).arg(i).arg(names[i]);
        ASSERT_TRUE(window.grab().save(path));
        EXPECT_FALSE(QImage(path).isNull());
    }
}

// At the window's minimum size no page squeezes a card below what its content needs: a page
// taller than the room it gets scrolls.
TEST_F(MainWindowTest, AtTheMinimumSizeEveryPageKeepsItsCardsWhole) {
    MainWindow& window = makeWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumSize());
    const auto navButtons = window.findChildren<QPushButton*>("NavButton");
    ASSERT_EQ(navButtons.size(), pages::COUNT);
    for (int i = 0; i < pages::COUNT; ++i) {
        navButtons[i]->click();
        QTest::qWait(30);
        for (const QFrame* card : currentPage()->findChildren<QFrame*>("Card")) {
            // A hidden card takes no part in the layout, so its height says nothing.
            if (card->isVisible()) {
                // Less than the size hint would mean that the layout pressed the card together
                // instead of letting the page scroll.
                EXPECT_GE(card->height(), card->minimumSizeHint().height())
                    << pages::names()[i].toStdString();
            }
        }
    }
}

// A long footer text takes the room there is, cut with its whole text as the tool tip; it
// neither widens the window nor pushes the other footer texts out. A short one shows whole.
TEST_F(MainWindowTest, TheFooterCutsALongTextAndShowsItWholeAsATip) {
    MainWindow& window = makeWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumSize());
    // Measured before the long text is set, to have something to compare with afterwards.
    const int minimumWidth = window.minimumSizeHint().width();
    const int width = window.width();
    auto* status = child<QLabel>("StatusLabel");
    auto* game = child<QLabel>("GameStatusLabel");
    // With 400 x's the text cannot fit into the footer at the minimum width.
    const QString longText =
        QStringLiteral("Cannot reach the server at a.very.long.host.name.example:7777: ") +
        QString(400, QLatin1Char('x'));
    status->setText(longText);
    QTest::qWait(50);
    EXPECT_EQ(window.minimumSizeHint().width(), minimumWidth);
    EXPECT_EQ(window.width(), width);
    // Only the drawing is cut. text() stays whole, so code that reads the label is not affected.
    EXPECT_EQ(status->text(), longText);
    EXPECT_EQ(status->toolTip(), longText);
    // The labels stand side by side without overlapping, and the game's label still ends inside
    // the footer.
    EXPECT_LE(status->geometry().right(), game->geometry().left());
    EXPECT_LE(game->geometry().right(), status->parentWidget()->width());
    // A text that is shown whole has no tool tip.
    EXPECT_EQ(game->toolTip(), QString());
    EXPECT_TRUE(window.grab().save(screenshotFolder(m_dir) + "/launcher-footer-long-text.png"));
    status->setText(QStringLiteral("Signed in as alice"));
    QTest::qWait(50);
    // The tip of the long text must be taken away again, not left standing over the short one.
    EXPECT_EQ(status->toolTip(), QString());
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()));
}

// The controller's signals reach the footer, the notice bar and the match-found dialog: a second
// found match replaces the first dialog, and leaving Found closes it without an answer.
TEST_F(MainWindowTest, MatchSignalsReachTheFooterNoticesAndDialog) {
    settings::setValue("rodado/match_sound", false);
    LaunchOptions options;
    MainWindow& window = makeWindow(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Signals are public functions in Qt, so the test can emit them in the controller's place; the
    // window's own connections do the rest.
    MatchController* match = window.findChild<MatchController*>();
    ASSERT_NE(match, nullptr);

    emit match->gameStatusChanged("<i>running</i>");
    EXPECT_EQ(child<QLabel>("GameStatusLabel")->text(), "Game: <i>running</i>");
    emit match->phaseChanged(MatchController::Searching, "Searching...");
    EXPECT_EQ(child<QLabel>("PhaseLabel")->text(), "Searching...");

    struct Cancel {
        const char* reason;
        bool requeued;
        bool shown;
    };
    // A cancelled match is reported only when it timed out and the search does not go on by
    // itself.
    for (const Cancel& c : {Cancel{"timeout", false, true}, Cancel{"declined", false, false},
                            Cancel{"timeout", true, false}}) {
        SCOPED_TRACE(std::string(c.reason) + (c.requeued ? " requeued" : ""));
        // Hidden before each case, so a notice left by the one before cannot pass for a new one.
        child<QLabel>("Notice")->hide();
        emit match->matchCancelled(c.reason, c.requeued);
        EXPECT_EQ(child<QLabel>("Notice")->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(child<QLabel>("Notice")->text(), "Match cancelled (timeout).");
        }
    }

    const QJsonObject found{{"accept_required", true},
                            {"game", "tqb"},
                            {"mode", "quorl"},
                            {"opponent", QJsonObject{{"name", "<b>rival</b>"}}}};
    QList<int> results;
    emit match->matchFound(found);
    // The QPointer turns null when the dialog is deleted, which tells a dialog that is gone from
    // one that is merely hidden.
    QPointer<QDialog> first = window.findChild<QDialog*>("MatchFound");
    ASSERT_FALSE(first.isNull());
    QObject::connect(first, &QDialog::finished, [&](int result) { results.append(result); });
    emit match->matchFound(found);
    // The old dialog may be deleted only later, from the event loop, so this has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    // The result 2 is neither Accepted (1) nor Rejected (0): being replaced counts as no answer.
    EXPECT_EQ(results, QList<int>{2});
    const auto open = window.findChildren<QDialog*>("MatchFound");
    ASSERT_EQ(open.size(), 1);
    QPointer<QDialog> second = open.first();
    EXPECT_TRUE(second->isVisible());
    // The question has a time limit, so it stays above other windows.
    EXPECT_TRUE(second->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(second->property("padKeepsFromBack").toBool());

    // Idle means that the match is no longer on offer, and the open dialog has to go.
    emit match->phaseChanged(MatchController::Idle, "Search cancelled");
    EXPECT_EQ(child<QLabel>("PhaseLabel")->text(), "Search cancelled");
    EXPECT_TRUE(waitUntil([&] { return second.isNull(); }));

    // A match that needs no accept only tells who is next.
    emit match->matchFound(QJsonObject{{"accept_required", false},
                                       {"series", "s1"},
                                       {"opponent", QJsonObject{{"name", "rival"}}}});
    EXPECT_EQ(child<QLabel>("Notice")->text(), "Next match against rival starting.");
    // With no accept required there is nothing to ask, so a notice takes the dialog's place.
    EXPECT_TRUE(window.findChildren<QDialog*>("MatchFound").isEmpty());
    // The notice about the next game goes once that game is over (the rematch question is up)
    // or the series is; another notice stays.
    EXPECT_TRUE(child<QLabel>("Notice")->isVisible());
    emit match->seriesChanged(QJsonObject{{"series", "s1"}, {"state", "playing"}});
    EXPECT_TRUE(child<QLabel>("Notice")->isVisible());
    emit match->seriesChanged(QJsonObject{{"series", "s1"}, {"state", "between"}});
    EXPECT_FALSE(child<QLabel>("Notice")->isVisible());
    emit match->matchFound(QJsonObject{{"accept_required", false},
                                       {"series", "s1"},
                                       {"opponent", QJsonObject{{"name", "rival"}}}});
    EXPECT_TRUE(child<QLabel>("Notice")->isVisible());
    emit match->seriesChanged(QJsonObject{{"series", "s1"}, {"state", "over"}});
    EXPECT_FALSE(child<QLabel>("Notice")->isVisible());
    // The series ends again, but now the bar shows a cancelled match. It must stay, so the window
    // has to remember which notice is up and not hide whatever is there.
    emit match->matchCancelled("timeout", false);
    emit match->seriesChanged(QJsonObject{{"series", "s1"}, {"state", "over"}});
    EXPECT_TRUE(child<QLabel>("Notice")->isVisible());
}

} // namespace
