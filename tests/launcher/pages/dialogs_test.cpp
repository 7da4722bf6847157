#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "launcher/core/settings.h"
#include "launcher/pages/login_dialog.h"
#include "launcher/pages/match_found_dialog.h"
#include "launcher/pages/rematch_dialog.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/launcher/pages/page_test_support.h"

namespace {

// Builds a valid message and lays the extra fields over it. insert() replaces an existing key, so
// {"ranked", false} overrides the default while "type" and "match" stay.
QJsonObject foundWith(const QJsonObject& extra) {
    QJsonObject found{{"type", "match_found"}, {"match", "m1"}, {"ranked", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        found.insert(it.key(), it.value());
    }
    return found;
}

// Skips labels without text, such as icon labels, so a test can compare the whole list of visible
// lines. The order is that of findChildren, which the exact list comparison below depends on.
QStringList labelTexts(const QWidget& widget) {
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Compares the raw text, so markup in a name has to match character by character. Null means that
// no label has exactly this text.
QLabel* labelWithText(const QWidget& widget, const QString& text) {
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

// The accept time: 20 s gives a nearly full bar and "20 s" at the first tick; missing is 15 s,
// zero and negative are 1 s, a huge value stays in range; running out ends with 2, Esc with 0.
TEST(MatchFoundDialogTest, CountdownAndResults) {
    struct Case {
        QJsonValue timeout;
        // 64 bits wide because the last case, 3000000000, is above 2147483647, the largest 32-bit
        // int.
        qint64 seconds;
    };
    // A fraction is not cut or rounded to whole seconds: 2.5 expects 15, neither 2 nor 3.
    for (const Case& c : {Case{QJsonValue(20), 20}, Case{QJsonValue(), 15}, Case{QJsonValue(0), 1},
                          Case{QJsonValue(-5), 1}, Case{QJsonValue(2.5), 15},
                          Case{QJsonValue(3.0e9), 3000000000LL}}) {
        SCOPED_TRACE(c.seconds);
        QJsonObject extra;
        if (!c.timeout.isUndefined()) {
            extra.insert("accept_timeout", c.timeout);
        }
        MatchFoundDialog dialog(foundWith(extra), "Game", "Mode", "", "");
        EXPECT_EQ(dialog.acceptSeconds(), c.seconds);
        auto* bar = dialog.findChild<QProgressBar*>();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->value(), 0); // blank until the first tick
        // The tick comes from the event loop, so the test has to let events run before the bar can
        // move.
        ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }, 1000));
        // Read as thousandths of 20 s, 990 to 996 means that 80 to 200 ms have gone. The text must
        // still say 20 s then, so the 19.9 s that are left are not cut down to 19.
        if (c.seconds == 20) {
            EXPECT_GE(bar->value(), 990);
            EXPECT_LE(bar->value(), 996);
            EXPECT_TRUE(labelTexts(dialog).contains("20 s to accept"));
        }
        // A tenth of a second is no visible share of 3000000000 s, so the bar has to stay at the
        // top; arithmetic that overflowed would give some other value.
        if (c.seconds > 100) {
            EXPECT_GE(bar->value(), 999);
        }
    }

    MatchFoundDialog shortOne(foundWith({{"accept_timeout", 1}}), "", "", "", "");
    // The spy is attached before show(), so the finished signal cannot slip by unseen.
    QSignalSpy finished(&shortOne, &QDialog::finished);
    QElapsedTimer clock;
    clock.start();
    shortOne.show();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 3000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    // 850 instead of 1000 leaves 150 ms of slack for timing, and still fails a dialog that closes
    // at once.
    EXPECT_GE(clock.elapsed(), 850);

    MatchFoundDialog escaped(foundWith({}), "", "", "", "");
    QSignalSpy escapedFinished(&escaped, &QDialog::finished);
    escaped.show();
    // keyClick delivers the key before it returns, so the signal can be counted without waiting.
    QTest::keyClick(&escaped, Qt::Key_Escape);
    ASSERT_EQ(escapedFinished.count(), 1);
    EXPECT_EQ(escapedFinished.at(0).at(0).toInt(), 0);
}

// The lines: game | mode | kind, the opponent (plain text) or the reveal note, the connection
// row by link kind, and no empty fighter or rank lines.
TEST(MatchFoundDialogTest, LinesAndConnectionRow) {
    // An empty opponent object counts as no opponent and gives the reveal note. Comparing the full
    // list also shows that the empty fighter and rank strings add no line.
    MatchFoundDialog hidden(foundWith({{"ranked", false}, {"opponent", QJsonObject()}}), "Game",
                            "Mode", "", "");
    EXPECT_EQ(labelTexts(hidden),
              (QStringList{"MATCH FOUND", "Game  |  Mode  |  Plemo",
                           "Your opponent is revealed when both players accept."}));

    MatchFoundDialog named(foundWith({{"opponent", QJsonObject{{"name", "<b>bob</b>"}}}}), "Game",
                           "Mode", "Fighter One", "Iron, 1500 Elo");
    // The name comes with the message, so its tags have to appear as typed; the text format is
    // checked as well, because the label's text() is the same string in either format.
    QLabel* versus = labelWithText(named, "vs  <b>bob</b>");
    ASSERT_TRUE(versus);
    EXPECT_EQ(versus->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labelWithText(named, "You play Fighter One"));
    ASSERT_TRUE(labelWithText(named, "Iron, 1500 Elo"));
    // The object name tells which style a label gets, so the tests read it in place of colours.
    EXPECT_EQ(labelWithText(named, "Iron, 1500 Elo")->objectName(), "Rank");

    // One connection object and what its row must show: whether there is an icon, the exact text
    // and the label's object name.
    struct Case {
        QJsonObject connection;
        bool icon;
        const char* text; // empty: no text label
        const char* style;
    };
    // An estimate reads "about 40 ms", while a measured value drops "about" and says when it was
    // measured. Link "other" has no icon and is named in words instead; wifi without any number
    // leaves the icon alone.
    const Case cases[] = {
        {{{"link", "wifi"}, {"estimate", 40}}, true, "ping about 40 ms between you", "Warning"},
        {{{"link", "ethernet"}, {"estimate", 12}, {"measured", true}},
         true,
         "ping 12 ms between you (measured last time)",
         "Muted"},
        {{{"link", "other"}}, false, "Other connection", "Muted"},
        {{{"link", "other"}, {"ping", 30}},
         false,
         "Other connection  \u00b7  their ping to the server 30 ms",
         "Muted"},
        {{{"link", "wifi"}}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MatchFoundDialog dialog(foundWith({{"connection", c.connection}}), "G", "M", "", "");
        int icons = 0;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            // An icon counts only when it also has a tool tip, since the picture alone does not
            // say what the link is.
            icons += (!label->pixmap().isNull() && !label->toolTip().isEmpty()) ? 1 : 0;
        }
        EXPECT_EQ(icons, c.icon ? 1 : 0);
        const QStringList texts = labelTexts(dialog);
        if (*c.text) {
            // fromUtf8 is needed for the middle dot, which takes two bytes in UTF-8 and would
            // become two characters if read as Latin-1.
            QLabel* label = labelWithText(dialog, QString::fromUtf8(c.text));
            ASSERT_TRUE(label) << texts.join('|').toStdString();
            EXPECT_EQ(label->objectName(), QString::fromLatin1(c.style));
        } else {
            // Three texts are the heading, the game line and the reveal note, as in the hidden
            // case above, so the connection row has added no text of its own.
            EXPECT_EQ(texts.size(), 3) << texts.join('|').toStdString();
        }
    }
}

// The last argument of setCard enables only the rematch button; leaving stays possible. Clicks are
// passed on through chose without closing the dialog or dropping repeats: one leave and two
// rematch clicks give three signals.
TEST(RematchDialogTest, CardAndChoices) {
    RematchDialog dialog;
    QSignalSpy chose(&dialog, &RematchDialog::chose);
    dialog.setCard("PLEMO  |  VS <I>BOB</I>", "YOU 1 - 0 BOB", "Rematch? (9 s)", false);
    dialog.show();
    auto* rematch = dialog.findChild<QPushButton*>();
    QPushButton* leave = nullptr;
    // The conditional picks which pointer to assign, so a button with any other text lands in
    // leave. The assert after the loop fails if there is no such button.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        (button->text() == "REMATCH" ? rematch : leave) = button;
    }
    ASSERT_TRUE(rematch && leave);
    EXPECT_FALSE(rematch->isEnabled());
    EXPECT_TRUE(leave->isEnabled());
    // The card text holds an opponent's name, so tags in it must not be rendered.
    EXPECT_EQ(labelWithText(dialog, "PLEMO  |  VS <I>BOB</I>")->textFormat(), Qt::PlainText);
    leave->click();
    dialog.setCard("T", "S", "I", true);
    rematch->click();
    rematch->click();
    ASSERT_EQ(chose.count(), 3);
    EXPECT_EQ(chose.at(0).at(0).toString(), "leave");
    EXPECT_EQ(chose.at(2).at(0).toString(), "rematch");
    EXPECT_TRUE(dialog.isVisible());
}

// Adds nothing to PageTest; it gives the sign-in tests their own suite name along with the server
// and client helpers.
class LoginDialogTest : public PageTest {};

// Local checks before any request: the name pattern, the password length (blanks kept), the
// repeat field only when creating an account.
TEST_F(LoginDialogTest, NamesAndPasswordsAreCheckedHere) {
    // The server has to be up before connectClient, which needs something to connect to.
    StandInServer& server = startServer();
    ServerClient& client = connectClient();
    struct Case {
        QString name;
        QString password;
        bool create;
        QString repeat;
        const char* warning; // empty: sent
    };
    const QString p128(128, QLatin1Char('x'));
    const Case cases[] = {
        {"ab", "secret", false, "", "Names are 3-16 letters, digits, '_' or '-'."},
        {"a.b", "secret", false, "", "Names are 3-16 letters, digits, '_' or '-'."},
        {QStringLiteral("b\u00e9b"), "secret", false, "",
         "Names are 3-16 letters, digits, '_' or '-'."},
        {"abc", "12345", false, "", "Passwords are 6-128 characters."},
        {"abc", p128 + "x", false, "", "Passwords are 6-128 characters."},
        {"newbie", "secret", true, "secreT", "The two passwords differ."},
        {"  abc  ", " s3cr ", false, "ignored", ""},
        {"a_b-c0123456789z", p128, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "/" + c.password.toStdString());
        LoginDialog dialog(&client, QString());
        // showWelcome also switches to creating an account, which is what brings the repeat field
        // into the check. Without it the repeat text "ignored" must not matter.
        if (c.create) {
            dialog.showWelcome();
        }
        const QList<QLineEdit*> fields = dialog.findChildren<QLineEdit*>();
        // All three fields exist in both modes; signing in only hides the third.
        ASSERT_EQ(fields.size(), 3);
        fields[0]->setText(c.name);
        fields[1]->setText(c.password);
        fields[2]->setText(c.repeat);
        // All cases share one connection, so a new request shows as growth over this count and not
        // as a count of its own.
        const qsizetype before = server.lastPeer()->received.size();
        dialog.submit();
        const QString warning = dialog.findChild<QLabel*>("Warning")->text();
        if (*c.warning) {
            EXPECT_EQ(warning, QString::fromUtf8(c.warning));
            // Nothing can be waited for when nothing should be sent; 50 ms gives a wrongly sent
            // request time to arrive before the count is compared.
            spinEvents(50);
            EXPECT_EQ(server.lastPeer()->received.size(), before);
        } else {
            EXPECT_EQ(warning, "Contacting the server...");
            ASSERT_TRUE(waitUntil([&] { return server.lastPeer()->received.size() > before; }));
            const QJsonObject sent = server.lastPeer()->received.last();
            EXPECT_EQ(sent.value("type").toString(), "login");
            // Blanks around the name are dropped, so "  abc  " goes out as "abc", but the password
            // goes out untouched, because blanks can be part of it.
            EXPECT_EQ(sent.value("name").toString(), c.name.trimmed());
            EXPECT_EQ(sent.value("password").toString(), c.password);
            // The error answer carries the request's id: shown as plain text, button back.
            ASSERT_TRUE(
                waitUntil([&] { return warning != dialog.findChild<QLabel*>("Warning")->text(); }));
            EXPECT_EQ(dialog.findChild<QLabel*>("Warning")->text(), "Wrong name or password.");
        }
    }
}

// Only the answer to this dialog's own request counts; the account closes it as accepted with
// the password cleared; a signed-in player is signed out first; offline sends nothing.
TEST_F(LoginDialogTest, RepliesAreMatchedByTheirId) {
    StandInServer& server = startServer();
    // Set before the client connects, so that the welcome it receives can already carry these
    // fields.
    server.setWelcomeFields({{"ranks", QJsonArray()}});
    ServerClient& client = connectClient();
    LoginDialog dialog(&client, "alice");
    const QList<QLineEdit*> fields = dialog.findChildren<QLineEdit*>();
    fields[1]->setText("s3cret-pass");
    auto* warning = dialog.findChild<QLabel*>("Warning");
    QPushButton* primary = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "Sign in") {
            primary = button;
        }
    }
    ASSERT_TRUE(primary);
    // Hold the account reply back to show a reply with another id passing by.
    StandInPeer* held = nullptr;
    QJsonObject heldLogin;
    bool hold = true;
    server.setHandler("login", [&](StandInPeer* peer, const QJsonObject& message) {
        if (!hold) {
            return false;
        }
        held = peer;
        heldLogin = message;
        return true;
    });
    dialog.submit();
    // The request reaches the handler through the event loop, so held stays null until events have
    // run.
    ASSERT_TRUE(waitUntil([&] { return held != nullptr; }));
    EXPECT_FALSE(primary->isEnabled());
    // Adding 50 gives an id that this dialog did not use. Events then run for 100 ms, so the
    // unchanged button and text show that the reply was dropped and not merely late.
    held->send({{"type", "error"}, {"id", heldLogin.value("id").toInt() + 50}, {"message", "x"}});
    spinEvents(100);
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(warning->text(), "Contacting the server...");
    hold = false;
    held->send({{"type", "error"}, {"id", heldLogin.value("id")}, {"message", "<i>Busy</i>"}});
    ASSERT_TRUE(waitUntil([&] { return primary->isEnabled(); }));
    EXPECT_EQ(warning->text(), "<i>Busy</i>");
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);

    // The password typed at the start is still in the field after the error, so the second submit
    // can succeed without setting it again.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.submit();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    EXPECT_TRUE(fields[1]->text().isEmpty());
    // The dialog can close before this test has seen the client signed in, and the logout check
    // below depends on that state.
    ASSERT_TRUE(waitUntil([&] { return client.state() == ServerClient::LoggedIn; }));

    // Signed in: the next sign-in sends a logout first.
    LoginDialog again(&client, "alice");
    again.findChildren<QLineEdit*>()[1]->setText("s3cret-pass");
    // Marks where the new messages begin: index before must be the logout and before + 1 the
    // login, so the order is checked as well as the presence.
    const qsizetype before = server.lastPeer()->received.size();
    again.submit();
    ASSERT_TRUE(waitUntil([&] { return server.lastPeer()->received.size() >= before + 2; }));
    EXPECT_EQ(server.lastPeer()->received.at(before).value("type").toString(), "logout");
    EXPECT_EQ(server.lastPeer()->received.at(before + 1).value("type").toString(), "login");

    client.disconnectFrom();
    LoginDialog offline(&client, "alice");
    offline.findChildren<QLineEdit*>()[1]->setText("s3cret-pass");
    offline.submit();
    // No wait is needed, because submit() sets this text itself when there is no connection.
    EXPECT_EQ(offline.findChild<QLabel*>("Warning")->text(),
              "Not connected to the server. Check the address in Settings.");
}

// Uses a client that is never connected, since switching modes needs no server. The dialog is
// shown first because isVisible() is false for children of a hidden window.
TEST_F(LoginDialogTest, ModesAndWelcome) {
    ServerClient client;
    LoginDialog dialog(&client, QString());
    dialog.show();
    auto* title = dialog.findChild<QLabel*>("PageTitle");
    EXPECT_EQ(title->text(), "SIGN IN");
    EXPECT_FALSE(dialog.findChildren<QLineEdit*>()[2]->isVisible());
    dialog.showWelcome();
    EXPECT_EQ(title->text(), "CREATE ACCOUNT");
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>()[2]->isVisible());
    QLabel* welcome = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith("Welcome!")) {
            welcome = label;
        }
    }
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->isVisible());
    // Changing the mode removes the welcome text, and going back to creating an account does not
    // bring it back; only showWelcome shows it.
    dialog.setMode(false);
    EXPECT_FALSE(welcome->isVisible());
    dialog.setMode(true);
    EXPECT_FALSE(welcome->isVisible());
    saveScreenshot(dialog, "pages-sign-in");

    // Switching with the button (by keyboard, as a new player does) leaves the focus in Name.
    QPushButton* switcher = nullptr;
    // The button is found by the text it has in create mode. The pointer is kept, because the loop
    // below goes on using it after the mode has changed.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "I already have an account") {
            switcher = button;
        }
    }
    ASSERT_TRUE(switcher);
    QLineEdit* name = dialog.findChildren<QLineEdit*>()[0];
    // The dialog is in create mode here, so the first press leads to SIGN IN and the second back
    // again.
    for (const char* next : {"SIGN IN", "CREATE ACCOUNT"}) {
        // Puts the focus on the button before each press, so that finding it in Name afterwards
        // can only come from the switch. focusWidget() is asked of the dialog and does not need
        // the window to be active.
        switcher->setFocus();
        QTest::keyClick(switcher, Qt::Key_Space);
        EXPECT_EQ(title->text(), next);
        EXPECT_EQ(dialog.focusWidget(), name) << next;
    }
}
