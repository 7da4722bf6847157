#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "launcher/pages/leaderboard_page.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/launcher/pages/page_test_support.h"

// Takes the server, sign-in and screenshot helpers from PageTest unchanged.
class LeaderboardPageTest : public PageTest {};

// 100 ranked accounts on the stand-in: one request of limit 100, a row each in the server's
// order, the player's own row in its colour, the own place and the footer.
TEST_F(LeaderboardPageTest, AHundredRows) {
    StandInServer& server = startServer();
    protocol::ModeStats record;
    // Rating, wins and losses in that order; 1700 is the highest rating given out here, which puts
    // alice first.
    record.ranked = {1700, 3, 1, QString()};
    server.setRecord("alice", "tqb", "quorl", record);
    // Starts at 2 because alice is number 1. The rating 1700 - i is different for each account, so
    // the order has no ties and account i ends up in row i - 1: bob with 1698 in row 1, player100
    // with 1600 in row 99.
    for (int i = 2; i <= 100; ++i) {
        // The number is padded to three digits, so 7 becomes "player007".
        const QString name = i == 2 ? QStringLiteral("bob")
                                    : QStringLiteral("player%1").arg(i, 3, 10, QLatin1Char('0'));
        if (i > 2) {
            server.addAccount(name, "pw-pw-pw");
        }
        // One win and one loss give 50%; number 6 has no loss and gives the 100% that is checked
        // in row 5.
        record.ranked = {1700 - i, 1, i == 6 ? 0 : 1, QString()};
        server.setRecord(name, "tqb", "quorl", record);
    }
    // Iron has no "from" and Gold starts at 1400; the tool tip of column 2 is built from this
    // list.
    server.setWelcomeFields(
        {{"ranks", QJsonArray{QJsonObject{{"title", "Iron"}},
                              QJsonObject{{"title", "Gold"}, {"from", 1400}}}}});
    ServerClient& client = signIn("alice");
    LeaderboardPage page(&client);
    page.resize(1100, 700);
    // Choosing the game is enough to send the request. No mode is picked here, so "quorl" in the
    // request is the page's own choice.
    page.setGameId("tqb");
    QTableWidget* table = page.table();
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 100; }));
    const QJsonObject request = server.lastPeer()->receivedOfType("leaderboard").last();
    EXPECT_EQ(request.value("limit").toInt(), 100);
    EXPECT_EQ(request.value("game").toString(), "tqb");
    EXPECT_EQ(request.value("mode").toString(), "quorl");
    EXPECT_EQ(request.value("by").toString(), "elo");
    EXPECT_EQ(table->item(0, 1)->text(), "alice");
    // Name and win rate stand for the whole row; bob's row is checked too, so that colouring every
    // row would fail.
    EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(255, 90, 102));
    EXPECT_EQ(table->item(0, 6)->foreground().color(), QColor(255, 90, 102));
    EXPECT_NE(table->item(1, 1)->foreground().color(), QColor(255, 90, 102));
    EXPECT_EQ(table->item(1, 1)->text(), "bob");
    EXPECT_EQ(table->item(99, 0)->text(), "100");
    EXPECT_EQ(table->item(2, 6)->text(), "50%");
    EXPECT_EQ(table->item(5, 6)->text(), "100%");
    EXPECT_EQ(page.findChild<QLabel*>("Big")->text(), "You: #1  |  1700  |  Contender");
    EXPECT_TRUE(table->horizontalHeaderItem(2)->toolTip().contains("Gold: 1400 and up"));
    EXPECT_FALSE(table->isColumnHidden(7)); // the stand-in has king of the hill
    saveScreenshot(page, "pages-leaderboard");
}

// The matching rule drops answers to earlier choices; cells, win rates, tooltips and footers
// follow the answer.
TEST_F(LeaderboardPageTest, AnswersAndCells) {
    StandInServer& server = startServer();
    ServerClient& client = signIn("alice");
    // Returning true without sending anything keeps the server silent, so the table changes only
    // through the direct calls below.
    server.setHandler("leaderboard", [](StandInPeer*, const QJsonObject&) { return true; });
    LeaderboardPage page(&client);
    page.setGameId("tqb");
    QTableWidget* table = page.table();
    // Win rates are cut, not rounded: 7 of 10 is 70%, 2 of 3 is 66% and not 67%, and no games at
    // all gives "-" instead of a division by zero. The third row has no "ratings" field, which
    // must leave the tool tip empty, unlike a count of 0.
    const QJsonArray rows{
        QJsonObject{{"rank", 1},
                    {"name", "<b>x</b>"},
                    {"wins", 7},
                    {"losses", 3},
                    {"respect", 40},
                    {"ratings", 1}},
        QJsonObject{{"rank", 2}, {"name", "y"}, {"wins", 2}, {"losses", 1}, {"ratings", 0}},
        QJsonObject{{"rank", 3}, {"name", "z"}}};
    // There is no "by" field, and the answer is still accepted while the order is Elo. The total
    // of 1 differs from the three rows on purpose of the check: the footer has to follow "total".
    const QJsonObject answer{{"type", "leaderboard"}, {"game", "tqb"}, {"mode", "quorl"},
                             {"rows", rows},          {"total", 1},    {"me", QJsonObject()}};
    page.showLeaderboard(answer);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 1)->text(), "<b>x</b>");
    EXPECT_EQ(table->item(0, 6)->text(), "70%");
    EXPECT_EQ(table->item(1, 6)->text(), "66%");
    EXPECT_EQ(table->item(2, 6)->text(), "-");
    EXPECT_EQ(table->item(2, 3)->text(), "0");
    EXPECT_EQ(table->item(0, 7)->toolTip(), "From 1 rating");
    EXPECT_EQ(table->item(1, 7)->toolTip(), "From 0 ratings");
    EXPECT_TRUE(table->item(2, 7)->toolTip().isEmpty());
    EXPECT_EQ(page.findChildren<QLabel*>("Muted").last()->text(), "1 ranked players");

    // Another mode is chosen: the old mode's answer and a "respect" answer are dropped.
    auto* modes = page.findChildren<QComboBox*>().at(0);
    modes->setCurrentIndex(1);
    // The copy has no rows, so accepting it would empty the table; three rows left means it was
    // dropped.
    QJsonObject stale = answer;
    stale.insert("rows", QJsonArray());
    page.showLeaderboard(stale);
    EXPECT_EQ(table->rowCount(), 3);
    // Now the mode fits, and only the order is wrong.
    stale.insert("mode", modes->currentData().toString());
    stale.insert("by", "respect");
    page.showLeaderboard(stale);
    EXPECT_EQ(table->rowCount(), 3);
    // The very answer that was just dropped is accepted once the order fits, which empties the
    // table.
    page.selectOrder("respect");
    stale.insert("me", QJsonObject{{"rank", 4}, {"respect", 12}});
    page.showLeaderboard(stale);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(page.findChild<QLabel*>("Big")->text(), "You: #4  |  12 Respect");
    EXPECT_EQ(page.findChildren<QLabel*>("Muted").last()->text(), "1 player with Respect Points");
    ASSERT_TRUE(waitUntil([&] {
        const auto requests = server.lastPeer()->receivedOfType("leaderboard");
        return !requests.isEmpty() && requests.last().value("by").toString() == "respect";
    }));

    client.disconnectFrom();
    // Without a connection there is no answer to wait for, so the footer has to change within the
    // call.
    page.request();
    EXPECT_EQ(page.findChildren<QLabel*>("Muted").last()->text(), "Offline.");
}
