#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/core/log_view.h"
#include "launcher/core/settings.h"
#include "launcher/pages/lobby_create_dialog.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/tool_tips.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/launcher/modal_answer.h"
#include "tests/launcher/pages/page_test_support.h"

namespace {

// The line number is a place in the queue: 1 is next, and 0 means not queued. The character "-" is
// what the page shows as "picks in the game".
QJsonObject member(const QString& name, bool spectator, int line, bool ready = false) {
    return {{"name", name},   {"spectator", spectator}, {"line", line},
            {"ready", ready}, {"character", "-"},       {"ping", 40},
            {"link", "wifi"}};
}

// A king-of-the-hill room in the server's order: watcher, line 2, challenger, king, line 1,
// watcher; `me` takes the place of the member named by `as`.
QJsonObject kothRoom(const QString& as) {
    QJsonArray members{member("w1", true, 0),   member("carol", true, 2),
                       member("bob", false, 0), member("kim", false, 0, true),
                       member("dave", true, 1), member("w2", true, 0)};
    // toObject() returns a copy, so the changed member has to be assigned back through the
    // reference to reach the array.
    for (QJsonValueRef value : members) {
        QJsonObject m = value.toObject();
        if (m.value("name").toString() == as) {
            m.insert("name", "alice");
            value = m;
        }
    }
    // The king is named separately from the members, so it has to be renamed along with kim. For
    // kothRoom("bob") alice is the challenger and the king stays kim.
    return {{"id", "KOTH1"},      {"name", "Hill"},      {"game", "tqb"},
            {"mode", "quorl"},    {"rounds", 3},         {"koth", true},
            {"region", "eu"},     {"state", "open"},     {"king", as == "kim" ? "alice" : "kim"},
            {"streak", 3},        {"host", "kim"},       {"ready_by", 20},
            {"members", members}, {"chat", QJsonArray()}};
}

// Reads a column from top to bottom, so one comparison checks both the texts and the row order.
// Each row needs an item in that column.
QStringList column(QTableWidget* table, int c) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        texts << table->item(row, c)->text();
    }
    return texts;
}

} // namespace

class LobbyPageTest : public PageTest {
protected:
    // Alice signed in with the page on "tqb"; `peer` is her connection on the stand-in.
    void open() {
        startServer();
        // Built in order of dependence: the controller takes the client, and the page takes both.
        ServerClient& client = signIn("alice");
        m_match = std::make_unique<MatchController>(&client);
        m_page = std::make_unique<LobbyPage>(&client, m_match.get());
        m_page->resize(1280, 720);
        m_page->setGameId("tqb");
        // Read after signing in, because the connection has to exist first.
        m_peer = m_server->lastPeer();
    }
    // The ASSERT inside leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void sendRoom(const QJsonObject& lobby) {
        m_peer->send({{"type", "lobby"}, {"lobby", lobby}});
        // Compares the whole object, because successive rooms share the id "KOTH1" and the id
        // alone would already match the previous state.
        ASSERT_TRUE(waitUntil([&] {
            return m_page->currentLobby().value("id") == lobby.value("id") &&
                   m_page->currentLobby() == lobby;
        }));
    }
    // The page goes first, then the controller, and only then what PageTest holds, since each was
    // given pointers to the ones that go after it.
    void TearDown() override {
        m_page.reset();
        m_match.reset();
        PageTest::TearDown();
    }
    std::unique_ptr<MatchController> m_match;
    std::unique_ptr<LobbyPage> m_page;
    StandInPeer* m_peer = nullptr;
};

// Scripted lobbies: the cells, codes typed with blanks in small letters, a locked join asking
// the password (Cancel sends nothing), and creating through the dialog into the stand-in's room.
TEST_F(LobbyPageTest, ListCreateAndJoin) {
    // Does not use open(), because the list handler must be in place before the page asks for its
    // first list.
    startServer();
    // The second lobby leaves out "in_line", "spectators" and "region", so the page also has to
    // cope with missing fields.
    const QJsonArray lobbies{QJsonObject{{"id", "ABCDE"},
                                         {"name", "<b>Open</b>"},
                                         {"host", "bob"},
                                         {"mode", "quorl"},
                                         {"players", 2},
                                         {"in_line", 1},
                                         {"spectators", 3},
                                         {"region", "eu"}},
                             QJsonObject{{"id", "LOCKD"},
                                         {"name", "Hill"},
                                         {"host", "kim"},
                                         {"mode", "quorl"},
                                         {"koth", true},
                                         {"players", 2},
                                         {"locked", true}}};
    m_server->setHandler("lobby_list", [&](StandInPeer* peer, const QJsonObject&) {
        peer->send({{"type", "lobbies"}, {"lobbies", lobbies}});
        return true;
    });
    ServerClient& client = signIn("alice");
    MatchController matches(&client);
    LobbyPage page(&client, &matches);
    page.resize(1280, 720);
    page.setGameId("tqb");
    StandInPeer* peer = m_server->lastPeer();
    QTableWidget* table = page.lobbyTable();
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 2; }));
    // Those in line are part of the 3 spectators, so 1 in line leaves 2 watching.
    EXPECT_EQ(table->item(0, 5)->text(), "2/2, 1 in line, 2 watching");
    EXPECT_EQ(table->item(0, 1)->text(), "<b>Open</b>");
    EXPECT_TRUE(table->item(0, 5)->data(Qt::UserRole).toBool());  // full: double-click watches
    EXPECT_FALSE(table->item(1, 5)->data(Qt::UserRole).toBool()); // king of the hill plays
    EXPECT_TRUE(table->item(1, 3)->text().endsWith(", King of the Hill"));
    EXPECT_EQ(table->item(1, 6)->text(), "locked");
    EXPECT_EQ(page.listStatus()->text(), "2 lobbies");
    EXPECT_EQ(page.listStatus()->textFormat(), Qt::PlainText);
    saveScreenshot(page, "pages-lobby-list");

    // The typed blanks are dropped and the letters raised, so " abcde " is sent as "ABCDE".
    QTest::keyClicks(page.codeEdit(), " abcde ");
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "Join code") {
            button->click();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !peer->receivedOfType("lobby_join").isEmpty(); }));
    EXPECT_EQ(peer->receivedOfType("lobby_join").last().value("lobby").toString(), "ABCDE");
    // Four characters are refused by the page itself, so the message is there right after the
    // call.
    page.joinByCode("ABCD", false, false);
    EXPECT_EQ(page.listStatus()->text(), "Lobby codes have 5 characters.");

    // A locked lobby asks; Cancel sends nothing, OK sends the password as typed.
    table->setCurrentCell(1, 0);
    // Cancel runs first, so the count stays at the 1 join sent by code; OK then makes it 2.
    for (const bool accept : {false, true}) {
        answerModal<QInputDialog>([accept](QInputDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Lobby LOCKD");
            EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
            // The text is filled in for Cancel too, so it is the button and not an empty password
            // that decides.
            dialog->setTextValue(" pw ");
            accept ? dialog->accept() : dialog->reject();
        });
        for (QPushButton* button : page.findChildren<QPushButton*>()) {
            if (button->text() == "Join selected") {
                button->click();
            }
        }
        // Gives a join sent in spite of Cancel the time to arrive before it is counted.
        spinEvents(200);
        EXPECT_EQ(peer->receivedOfType("lobby_join").size(), accept ? 2 : 1);
    }
    EXPECT_EQ(peer->receivedOfType("lobby_join").last().value("password").toString(), " pw ");

    // Creating: the dialog's values go out and the stand-in's room comes back.
    settings::setValue("rodado/pick_in_game", true);
    answerModal<CreateLobbyDialog>([](CreateLobbyDialog* dialog) {
        // The suggested name is made from the signed-in player's name.
        EXPECT_EQ(dialog->name(), "alice's lobby");
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Create") {
                button->click();
            }
        }
    });
    page.createLobby();
    ASSERT_TRUE(waitUntil([&] { return !page.currentLobby().isEmpty(); }));
    const QJsonObject create = peer->receivedOfType("lobby_create").last();
    // With "pick_in_game" set, no character is chosen beforehand and the field goes out empty.
    EXPECT_EQ(create.value("character").toString(), "");
    EXPECT_EQ(create.value("rounds").toInt(), 3);
    EXPECT_EQ(create.value("game").toString(), "tqb");
    EXPECT_TRUE(page.chatLog()->toPlainText().contains("Share the code with your opponent."));
}

// The stand-in lists every open lobby, the player's own included; the pages show it once the
// player is in it, and its places as they change, without a Refresh.
TEST_F(LobbyPageTest, TheListShowsTheLobbyThePlayerIsIn) {
    startServer();
    ServerClient& alice = signIn("alice");
    MatchController aliceMatches(&alice);
    LobbyPage host(&alice, &aliceMatches);
    host.setGameId("tqb");
    ASSERT_TRUE(
        waitUntil([&] { return host.listStatus()->text() == "No open lobbies for this game."; }));
    // Accepts the dialog with its suggested values, since this test is only about the list.
    answerModal<CreateLobbyDialog>([](CreateLobbyDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Create") {
                button->click();
            }
        }
    });
    host.createLobby();
    ASSERT_TRUE(waitUntil([&] { return !host.currentLobby().isEmpty(); }));
    const QString code = host.currentLobby().value("id").toString();
    // The test never asks for a new list, so the row can only come from the page following the
    // server.
    ASSERT_TRUE(waitUntil([&] { return host.lobbyTable()->rowCount() == 1; }));
    EXPECT_EQ(host.lobbyTable()->item(0, 0)->text(), code);
    // One of two places is taken; the parts for the line and the watchers are left out when there
    // is nobody to count.
    EXPECT_EQ(host.lobbyTable()->item(0, 5)->text(), "1/2");

    // A second player needs a client of its own, as the fixture signs in only alice. The login
    // must wait until the client has reached the Rodado state.
    ServerClient bob;
    bob.connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return bob.state() == ServerClient::Rodado; }));
    bob.login("bob", "s3cret-pass");
    ASSERT_TRUE(waitUntil([&] { return bob.state() == ServerClient::LoggedIn; }));
    MatchController bobMatches(&bob);
    LobbyPage joiner(&bob, &bobMatches);
    joiner.setGameId("tqb");
    ASSERT_TRUE(waitUntil([&] { return joiner.lobbyTable()->rowCount() == 1; }));
    EXPECT_EQ(joiner.lobbyTable()->item(0, 5)->text(), "1/2");
    joiner.joinByCode(code, false, false);
    ASSERT_TRUE(waitUntil([&] { return !joiner.currentLobby().isEmpty(); }));
    // The join has to reach both pages: that of the player who joined and that of the host, who
    // did nothing.
    for (LobbyPage* page : {&joiner, &host}) {
        EXPECT_TRUE(waitUntil([&] {
            return page->lobbyTable()->rowCount() == 1 &&
                   page->lobbyTable()->item(0, 5)->text() == "2/2";
        })) << page->lobbyTable()->item(0, 5)->text().toStdString();
    }
    bob.disconnectFrom();
}

// Six members in king-of-the-hill order with each member's status line, the Ready box taken
// back when the game cannot be opened, and tool tips from server titles escaped.
TEST_F(LobbyPageTest, KingOfTheHillRoom) {
    open();
    ASSERT_NO_FATAL_FAILURE(sendRoom(kothRoom("kim")));
    QTableWidget* members = m_page->memberTable();
    EXPECT_EQ(column(members, 0), (QStringList{"alice", "bob", "dave", "carol", "w1", "w2"}));
    // Alice has kim's place, so she is the king and ready; bob has not pressed Ready and shows
    // "-". Place 1 in line reads NEXT, place 2 gives its number.
    EXPECT_EQ(column(members, 2),
              (QStringList{"KING, READY", "-", "NEXT", "IN LINE, 2", "WATCHING", "WATCHING"}));
    // A watcher has no character to show, although the server sends "-" for everyone.
    EXPECT_EQ(column(members, 1).last(), "");
    EXPECT_EQ(column(members, 1).at(2), "picks in the game");
    // During a match (the server's "in_match", Ready cleared) the two players show they play.
    QJsonObject playing = kothRoom("kim");
    QJsonArray cleared;
    // The members are copied into a new array, because changing m alone would leave the lobby as
    // it was.
    for (const QJsonValue& value : playing.value("members").toArray()) {
        QJsonObject m = value.toObject();
        m.insert("ready", false);
        cleared.append(m);
    }
    playing.insert("members", cleared);
    playing.insert("state", "in_match");
    ASSERT_NO_FATAL_FAILURE(sendRoom(playing));
    EXPECT_EQ(column(members, 2), (QStringList{"KING, IN MATCH", "IN MATCH", "NEXT", "IN LINE, 2",
                                               "WATCHING", "WATCHING"}));
    // Back to the open state, which the following checks and the screenshot expect.
    ASSERT_NO_FATAL_FAILURE(sendRoom(kothRoom("kim")));
    EXPECT_EQ(members->item(0, 3)->text(), "40 ms");
    EXPECT_FALSE(members->isColumnHidden(4));
    EXPECT_EQ(m_page->hintLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(m_page->infoLabel()->textFormat(), Qt::PlainText);
    saveScreenshot(*m_page, "pages-lobby-koth");

    // The member whose place alice takes, and the hint she must then read.
    struct Case {
        const char* as;
        const char* line;
    };
    const Case cases[] = {
        {"kim", "You are the king (3 wins in a row): press Ready to face bob."},
        {"bob", "You are up against the king, kim: press Ready. 20 s left to ready, or the next "
                "in line plays instead."},
        {"dave", "You are next in line."},
        {"carol", "You are number 2 in line."},
        {"w1", "You are watching: Get in line to play the king."},
    };
    // The lobby stays the same and only alice's role changes, so the hint has to be worked out
    // anew from each update.
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(sendRoom(kothRoom(c.as)));
        EXPECT_EQ(m_page->hintLabel()->text(), c.line) << c.as;
    }
    QJsonObject room = kothRoom("kim");
    // A streak of 1 is worded "1 win", without "in a row".
    room.insert("streak", 1);
    ASSERT_NO_FATAL_FAILURE(sendRoom(room));
    EXPECT_EQ(m_page->hintLabel()->text(), "You are the king (1 win): press Ready to face bob.");

    // The challenger presses Ready: the game cannot be opened here, so the box is taken back.
    ASSERT_NO_FATAL_FAILURE(sendRoom(kothRoom("bob")));
    QString boxText;
    // Keeps the title of the box, so that the test can tell afterwards which message was shown.
    answerModal<QMessageBox>([&](QMessageBox* box) {
        boxText = box->windowTitle();
        box->accept();
    });
    // For the challenger the main button means Ready.
    m_page->clickPrimary();
    EXPECT_EQ(boxText, "Ready");
    EXPECT_FALSE(m_page->readyButton()->isChecked());
    // Leaves time for a request to arrive, so the empty list means that none was sent.
    spinEvents(100);
    EXPECT_TRUE(m_peer->receivedOfType("lobby_ready").isEmpty());

    // A ready refused by the server unchecks the box and lands in the chat.
    m_page->readyButton()->setChecked(true);
    // "re" names the kind of request that was refused; this is how the page knows to take back the
    // Ready box.
    m_peer->send({{"type", "error"}, {"re", "lobby_ready"}, {"message", "<i>No</i>"}});
    ASSERT_TRUE(waitUntil([&] { return !m_page->readyButton()->isChecked(); }));
    EXPECT_TRUE(m_page->chatLog()->toPlainText().endsWith("-- <i>No</i>"));
    // The <qt> wrapper makes the tool tip rich text, so tags inside the given text must be escaped
    // or they would be rendered.
    EXPECT_EQ(escapedToolTip("Rank: <b>"), "<qt>Rank: &lt;b&gt;</qt>");
}

// A rater's prompt counts down and sends one rating; chat with markup is shown as text.
TEST_F(LobbyPageTest, RatingAndChat) {
    open();
    QJsonObject room = kothRoom("w1");
    // Alice is among the raters and nobody has rated yet, so she is asked. The time is rounded up:
    // 2.5 s reads "3 s" and turns to "2 s" after half a second.
    room.insert("rating", QJsonObject{{"match", "m1"},
                                      {"winner", "kim"},
                                      {"seconds", 2.5},
                                      {"raters", QJsonArray{"alice"}},
                                      {"rated", QJsonArray()}});
    room.insert("chat",
                QJsonArray{QJsonObject{{"ts", 1.7e9}, {"text", "<b>gg</b>"}, {"from", "kim"}}});
    ASSERT_NO_FATAL_FAILURE(sendRoom(room));
    EXPECT_TRUE(m_page->ratingRow()->isVisibleTo(m_page.get()));
    EXPECT_EQ(m_page->ratingLabel()->text(), "Rate kim's win, 1 to 10 (3 s)");
    ASSERT_TRUE(waitUntil([&] { return m_page->ratingLabel()->text().endsWith("(2 s)"); }));
    saveScreenshot(*m_page, "pages-lobby-rating");
    m_page->rateButton(7)->click();
    EXPECT_FALSE(m_page->ratingRow()->isVisibleTo(m_page.get()));
    // The same lobby comes again with "rated" still empty. The page has to remember that alice has
    // rated m1, or the prompt would return.
    m_peer->send({{
                      "type",
                      "lobby",
                  },
                  {"lobby", room}});
    spinEvents(200);
    EXPECT_FALSE(m_page->ratingRow()->isVisibleTo(m_page.get()));
    const auto rates = m_peer->receivedOfType("lobby_rate");
    ASSERT_EQ(rates.size(), 1);
    EXPECT_EQ(rates[0].value("score").toInt(), 7);
    EXPECT_EQ(rates[0].value("match").toString(), "m1");

    m_peer->send({{"type", "lobby_chat"},
                  {"lobby", "KOTH1"},
                  {"ts", 1.7e9},
                  {"text", "<a href='x'>link</a>"},
                  {"from", "<b>bob</b>"}});
    // This line belongs to another lobby and must not show up in the chat.
    m_peer->send({{"type", "lobby_chat"}, {"lobby", "OTHER"}, {"ts", 1.7e9}, {"text", "dropped"}});
    // Sent last on purpose of the wait below: once its line is in the chat, the two messages
    // before it have been handled, so the absence of "dropped" means something.
    m_peer->send({{"type", "lobby_rated"}, {"winner", "kim"}, {"score", 7}});
    ASSERT_TRUE(waitUntil([&] {
        return m_page->chatLog()->toPlainText().contains("You gave kim 7 Respect Points.");
    }));
    const QString chat = m_page->chatLog()->toPlainText();
    EXPECT_TRUE(chat.contains("  kim: <b>gg</b>"));
    EXPECT_TRUE(chat.contains("  <b>bob</b>: <a href='x'>link</a>"));
    EXPECT_FALSE(chat.contains("dropped"));
    EXPECT_TRUE(chat.contains("-- Watching lobby KOTH1"));

    // Only blanks: nothing may be sent. The single message counted at the end is the trimmed
    // "hello".
    m_page->chatEdit()->setText("   ");
    QTest::keyClick(m_page->chatEdit(), Qt::Key_Return);
    m_page->chatEdit()->setText("  hello  ");
    QTest::keyClick(m_page->chatEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !m_peer->receivedOfType("lobby_chat").isEmpty(); }));
    // A short extra wait, so that a second message would also be counted.
    spinEvents(100);
    const auto sent = m_peer->receivedOfType("lobby_chat");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("text").toString(), "hello");
}

// A spectator who loses the connection keeps watching for the grace interval.
TEST_F(LobbyPageTest, WatchGrace) {
    open();
    // Shortened to 300 ms, so the test can see the interval run out.
    m_page->setWatchGraceInterval(300);
    ASSERT_NO_FATAL_FAILURE(sendRoom(kothRoom("w1")));
    m_client->disconnectFrom();
    // The room is cleared as soon as the connection is lost, while the grace interval runs on by
    // itself. No connection returns here, so it has to end on its own.
    ASSERT_TRUE(waitUntil([&] { return m_page->currentLobby().isEmpty(); }));
    EXPECT_TRUE(m_page->watchGraceActive());
    EXPECT_TRUE(waitUntil([&] { return !m_page->watchGraceActive(); }, 2000));
}
