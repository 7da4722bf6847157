#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/core/settings.h"
#include "launcher/pages/queue_page.h"
#include "launcher/rodado/json_fields.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/launcher/modal_answer.h"
#include "tests/launcher/pages/page_test_support.h"

namespace {

// The whole text has to match, and the first such button wins. Hidden buttons are found as well,
// so visibility needs its own check.
QPushButton* buttonWithText(const QWidget& widget, const QString& text) {
    for (QPushButton* button : widget.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Matching only the start lets a test find labels whose text goes on with counts or names. Null
// means that no label begins this way now, which tests also use to show that a hint has gone.
QLabel* labelStartingWith(const QWidget& widget, const QString& start) {
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

QString logText(const QWidget& widget) {
    return widget.findChild<QPlainTextEdit*>()->toPlainText();
}

// A file that cannot be opened reads as empty, so a missing log fails the caller's text check
// instead of stopping the test.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds up what the server's peers have received so far. Since the total keeps growing, tests
// either take a count beforehand and expect one more, or rely on the server being new.
qsizetype countOfType(StandInServer& server, const QString& type) {
    qsizetype count = 0;
    for (StandInPeer* peer : server.peers()) {
        count += peer->receivedOfType(type).size();
    }
    return count;
}

} // namespace

class QueuePageTest : public PageTest {};

// The two kinds: their modes, options and the search button while signed out and in.
TEST_F(QueuePageTest, ModesOptionsAndButton) {
    startServer();
    // The test makes its own client instead of using connectClient, because the pages have to be
    // seen before there is a connection.
    ServerClient client;
    MatchController matches(&client);
    // Stored before the pages exist, so that the casual page can start on chess. The ranked page
    // still starts on quorl, which shows that each kind reads its own key.
    settings::setValue("ui/casual/tqb/mode", "chess");
    QueuePage ranked(true, &client, &matches);
    QueuePage casual(false, &client, &matches);
    ranked.setGameId("tqb");
    casual.setGameId("tqb");
    // Takes the first combo box found in each page, so these checks depend on the mode box coming
    // before the others.
    auto* rankedModes = ranked.findChild<QComboBox*>();
    auto* casualModes = casual.findChild<QComboBox*>();
    EXPECT_EQ(rankedModes->count(), 3); // quorl, chess, puzzle; sparring is lobby-only
    EXPECT_EQ(casualModes->currentData().toString(), "chess");
    EXPECT_EQ(rankedModes->currentData().toString(), "quorl");
    EXPECT_FALSE(settings::value("ui/ranked/tqb/mode").isValid()); // filling writes nothing
    // An id other than a known game's is still kept as the page's id and leaves the three modes in
    // place. The page then returns to tqb for the checks that follow.
    ranked.setGameId("zzz");
    EXPECT_EQ(ranked.gameId(), "zzz");
    EXPECT_EQ(rankedModes->count(), 3);
    ranked.setGameId("tqb");

    QPushButton* find = buttonWithText(ranked, "FIND MATCH");
    ASSERT_TRUE(find);
    EXPECT_FALSE(find->isEnabled());
    EXPECT_TRUE(labelStartingWith(ranked, "Sign in to search for matches."));
    QCheckBox* rankedTraps = nullptr;
    for (QCheckBox* box : ranked.findChildren<QCheckBox*>()) {
        if (box->text().startsWith("Death traps")) {
            rankedTraps = box;
        }
    }
    ASSERT_TRUE(rankedTraps);
    // The box is present on the ranked page but cannot be changed, and stays unticked.
    EXPECT_FALSE(rankedTraps->isEnabled());
    EXPECT_FALSE(rankedTraps->isChecked());

    client.connectTo(m_server->address(), QString());
    ASSERT_TRUE(waitUntil([&] { return client.state() == ServerClient::Rodado; }));
    client.login("alice", "s3cret-pass");
    ASSERT_TRUE(waitUntil([&] { return client.state() == ServerClient::LoggedIn; }));
    // This is the same button object as before: the page has to follow the client's state by
    // itself, without being rebuilt or given its game again.
    EXPECT_TRUE(find->isEnabled());
    EXPECT_FALSE(labelStartingWith(ranked, "Sign in to search for matches."));

    // Options write their own keys at once.
    QComboBox* region = nullptr;
    // The region box is recognised by its data, since findData gives -1 for a box without an "eu"
    // entry.
    for (QComboBox* box : casual.findChildren<QComboBox*>()) {
        region = box->findData(QStringLiteral("eu")) >= 0 ? box : region;
    }
    ASSERT_TRUE(region);
    // The region's key names neither kind nor game, while the mode's key below holds both.
    region->setCurrentIndex(0);
    EXPECT_EQ(settings::value("rodado/region").toString(), "na");
    casualModes->setCurrentIndex(0);
    EXPECT_EQ(settings::value("ui/casual/tqb/mode").toString(), "quorl");
}

// The log pane shows whole lines, in the launcher's look, however much room the page has.
TEST_F(QueuePageTest, TheLogPaneIsWholeLinesHigh) {
    ServerClient client;
    MatchController matches(&client);
    // Each size gets a new page, so the height chosen for the first cannot carry over to the
    // second.
    for (const QSize size : {QSize(1280, 720), QSize(1600, 900)}) {
        QueuePage ranked(true, &client, &matches);
        ranked.setGameId("tqb");
        ranked.resize(size);
        ranked.show();
        QApplication::processEvents();
        auto* log = ranked.findChild<QPlainTextEdit*>();
        // The document's margin lies above and below the text, so it is taken off twice. With a
        // margin of 4 and lines of 16 px, a viewport of 56 px leaves 48, exactly three lines; one
        // of 60 px would leave 4 px over and show a cut line.
        const int text = log->viewport()->height() - 2 * int(log->document()->documentMargin());
        const int line = log->fontMetrics().lineSpacing();
        EXPECT_GE(text / line, 3);
        EXPECT_EQ(text % line, 0) << text << " px for lines of " << line;
    }
}

// A refused search shows the controller's text in a warning box and in the page's log.
TEST_F(QueuePageTest, ARefusedSearchIsReported) {
    startServer();
    ServerClient& client = connectClient(); // not signed in
    MatchController matches(&client);
    QueuePage page(false, &client, &matches);
    page.setGameId("tqb");
    page.show();
    QString boxTitle;
    QString boxText;
    // The warning box is modal and would hold up startSearch until it is closed, so the answerer
    // has to exist before that call. It copies the texts first, as the box may be gone after the
    // click.
    const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_FALSE(page.startSearch("quorl", "b03"));
    EXPECT_EQ(boxTitle, "Cannot search");
    EXPECT_EQ(boxText, "Sign in first.");
    EXPECT_TRUE(logText(page).contains(boxText));
}

// The series card follows the controller's series objects of the page's kind, emits every
// update, and at the end writes the result with its Elo lines and asks for the profile.
TEST_F(QueuePageTest, SeriesCardAndResult) {
    StandInServer& server = startServer();
    ServerClient& client = signIn("alice");
    MatchController matches(&client);
    QueuePage ranked(true, &client, &matches);
    // Both pages listen to the same controller, so the series' "ranked" value alone has to decide
    // which of them reacts.
    QueuePage casual(false, &client, &matches);
    ranked.setGameId("tqb");
    casual.setGameId("tqb");
    ranked.show();
    // The signal's arguments, as checked below, are the series object, the title, the score, the
    // info line and whether a choice is open.
    QSignalSpy cards(&ranked, &QueuePage::seriesCard);
    QSignalSpy casualCards(&casual, &QueuePage::seriesCard);

    protocol::Series series;
    series.series = "s1";
    series.state = "between";
    series.ranked = true;
    // A name with markup shows whether player names reach the title, the score and the log as
    // plain text.
    series.opponent = "<b>bob</b>";
    series.need = 3;
    series.you = 1;
    series.them = 0;
    series.played = 1;
    series.mode = "quorl";
    series.secondsLeft = 30;
    emit matches.seriesChanged(protocol::toJson(series));
    ASSERT_EQ(cards.count(), 1);
    EXPECT_EQ(casualCards.count(), 0);
    EXPECT_EQ(cards.at(0).at(1).toString(), "SET  |  FIRST TO 3  |  VS <B>BOB</B>");
    EXPECT_EQ(cards.at(0).at(2).toString(), "YOU 1 - 0 <B>BOB</B>");
    EXPECT_TRUE(cards.at(0).at(4).toBool());
    QLabel* title = labelStartingWith(ranked, "SET  |");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->isVisible());
    QPushButton* leave = buttonWithText(ranked, "LEAVE SET");
    ASSERT_TRUE(leave);
    EXPECT_TRUE(leave->isEnabled());
    // A ranked set offers no rematch button between its matches, only the one to leave.
    EXPECT_FALSE(buttonWithText(ranked, "REMATCH")->isVisible());
    saveScreenshot(ranked, "pages-ranked-set");

    // While a match is being played the set cannot be left from here. One match is already
    // finished, so this one is number 2.
    series.state = "playing";
    emit matches.seriesChanged(protocol::toJson(series));
    EXPECT_FALSE(leave->isEnabled());
    EXPECT_EQ(cards.last().at(3).toString(), "Match 2 against <b>bob</b> under way.");

    // Counted just before the series ends, because profile requests may already have been sent
    // since signing in.
    const qsizetype profiles = countOfType(server, "profile");
    series.state = "over";
    series.you = 3;
    series.outcome = "won";
    series.winner = "alice";
    series.elo = protocol::EloChange{1500, 1516, 16};
    series.titleBefore = "Iron";
    series.titleAfter = "Bronze";
    emit matches.seriesChanged(protocol::toJson(series));
    // The end of a series is announced by one more card with an empty object and title, which
    // tells listeners to take the card away.
    EXPECT_TRUE(cards.last().at(0).toJsonObject().isEmpty());
    EXPECT_TRUE(cards.last().at(1).toString().isEmpty());
    EXPECT_FALSE(cards.last().at(4).toBool());
    EXPECT_FALSE(title->isVisible());
    EXPECT_TRUE(logText(ranked).contains("You won the set against <b>bob</b>, 3-0! Elo 1500 -> "
                                         "1516 (+16). Ranked up to Bronze!"))
        << logText(ranked).toStdString();
    EXPECT_TRUE(waitUntil([&] { return countOfType(server, "profile") == profiles + 1; }));
}

// A casual decision: REMATCH takes the option once; a new object of the same series keeps it;
// another series clears it.
// REMATCH and LEAVE are logged as the other buttons are, and the choice reaches the server.
TEST_F(QueuePageTest, RematchAndLeaveClicksAreLogged) {
    StandInServer& server = startServer();
    ServerClient& client = signIn("alice");
    MatchController matches(&client);
    QueuePage casual(false, &client, &matches);
    casual.setGameId("tqb");
    casual.show();
    QStringList lines;
    QObject::connect(&matches, &MatchController::logLine,
                     [&lines](const QString& line) { lines.append(line); });
    // Sent by the server instead of emitted on the controller, so the series takes the real path
    // through client and controller, and the clicks have a series to answer.
    server.lastPeer()->send({{"type", "series"},
                             {"series", "c1"},
                             {"state", "between"},
                             {"ranked", false},
                             {"opponent", "bob"},
                             {"seconds_left", 20},
                             {"mode", "quorl"}});
    ASSERT_TRUE(waitUntil([&] { return buttonWithText(casual, "REMATCH")->isVisible(); }));
    buttonWithText(casual, "REMATCH")->click();
    ASSERT_TRUE(waitUntil([&] { return countOfType(server, "series_ready") == 1; }));
    buttonWithText(casual, "LEAVE")->click();
    // Leaving is reported with the same message type as choosing a rematch, so the second click
    // brings the count to 2.
    ASSERT_TRUE(waitUntil([&] { return countOfType(server, "series_ready") == 2; }));
    // The whole list is compared, so an additional line or another order fails as well.
    EXPECT_EQ(lines,
              (QStringList{"Rematch chosen: waiting for bob", "Leaving the series against bob"}));
    const QString log =
        QString::fromUtf8(readFile(settings::dir() + QStringLiteral("/brux-launcher.log")));
    // In the log file the line carries the prefix "match: ", which the signal's text does not
    // have.
    EXPECT_TRUE(log.contains("match: Rematch chosen: waiting for bob")) << log.toStdString();
}

TEST_F(QueuePageTest, RematchIsChosenOncePerDecision) {
    startServer();
    ServerClient& client = signIn("alice");
    MatchController matches(&client);
    QueuePage casual(false, &client, &matches);
    casual.setGameId("tqb");
    casual.show();
    QSignalSpy cards(&casual, &QueuePage::seriesCard);
    QJsonObject series{{"series", "c1"},    {"state", "between"}, {"ranked", false},
                       {"opponent", "bob"}, {"seconds_left", 20}, {"mode", "chess"}};
    emit matches.seriesChanged(series);
    EXPECT_EQ(cards.last().at(3).toString(), "Rematch? (20 s)");
    // One state at a time: the series card's question, no search beside it.
    EXPECT_TRUE(buttonWithText(casual, "REMATCH")->isVisible());
    EXPECT_FALSE(buttonWithText(casual, "FIND MATCH")->isVisible());
    // The choice changes the card at once, before any answer from the server: the question turns
    // into waiting and the choice closes.
    casual.chooseSeriesOption("rematch");
    EXPECT_EQ(cards.last().at(3).toString(), "Rematch chosen: waiting for bob (20 s).");
    EXPECT_FALSE(cards.last().at(4).toBool());
    const qsizetype count = cards.count();
    // A second choice for the same decision must not even emit a card, so the count stays as it
    // was.
    casual.chooseSeriesOption("rematch");
    EXPECT_EQ(cards.count(), count);
    emit matches.seriesChanged(series);
    EXPECT_EQ(cards.last().at(3).toString(), "Rematch chosen: waiting for bob (20 s).");
    // Only the series id differs from the object before, so the id is what ends the earlier choice
    // and opens the question again.
    series.insert("series", "c2");
    emit matches.seriesChanged(series);
    EXPECT_EQ(cards.last().at(3).toString(), "Rematch? (20 s)");
    EXPECT_TRUE(buttonWithText(casual, "REMATCH")->isEnabled());
    saveScreenshot(casual, "pages-casual-series");
    // Once the series is over, the search button that the card had replaced comes back.
    series.insert("state", "over");
    emit matches.seriesChanged(series);
    EXPECT_TRUE(buttonWithText(casual, "FIND MATCH")->isVisible());
}

// The snapshot's counts, the searchers line without the player, the record from the account
// and the profile answers, and a match result line with its Elo.
TEST_F(QueuePageTest, StatisticsRecordAndResults) {
    StandInServer& server = startServer();
    // Set before signIn connects, because the ranks reach the client with the server's welcome.
    server.setWelcomeFields(
        {{"ranks", QJsonArray{QJsonObject{{"title", "Iron"}},
                              QJsonObject{{"title", "Bronze"}, {"from", 1550}}}}});
    ServerClient& client = signIn("alice");
    MatchController matches(&client);
    QueuePage ranked(true, &client, &matches);
    ranked.setGameId("tqb");
    ranked.show();
    QJsonArray searchers;
    // The player is in the list on purpose and has to be missing from the "Searching now" line,
    // while carol's markup has to appear there as typed.
    for (const char* name : {"alice", "bob", "<i>carol</i>"}) {
        searchers.append(
            QJsonObject{{"name", name}, {"game", "tqb"}, {"queue", "tqb/quorl/ranked"}});
    }
    // The numbers are separate from the list of names: 8 search in the game and 4 in this queue,
    // although only three searchers are listed.
    server.lastPeer()->send({{"type", "rodado"},
                             {"games", QJsonObject{{"tqb", QJsonObject{{"searching", 8},
                                                                       {"playing", 6},
                                                                       {"matches", 3},
                                                                       {"lobbies", 1}}}}},
                             {"queues", QJsonObject{{"tqb/quorl/ranked", 4}}},
                             {"searchers", searchers}});
    QLabel* counts = nullptr;
    // The label is looked up again on each try, since its text starts with "8 searching" only once
    // the snapshot has arrived. The pointer is kept for the checks below.
    ASSERT_TRUE(waitUntil([&] {
        counts = labelStartingWith(ranked, "8 searching");
        return counts != nullptr;
    }));
    EXPECT_TRUE(counts->text().endsWith("\n3 in matches  \u00b7  1 in lobbies"));
    EXPECT_TRUE(counts->text().contains("4 of them for Ranked"));
    QLabel* now = labelStartingWith(ranked, "Searching now: ");
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->text().endsWith(": bob, <i>carol</i>")) << now->text().toStdString();
    EXPECT_EQ(now->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labelStartingWith(ranked, "6 playing "));

    QLabel* rank = ranked.findChild<QLabel*>("Rank");
    ASSERT_TRUE(rank);
    // Iron has no "from", so it covers everything below 1550 and the second line names Bronze as
    // the next goal.
    EXPECT_EQ(rank->text(), "RANK: IRON\nnext: Bronze at 1550");
    EXPECT_TRUE(rank->toolTip().contains("Iron: below 1550"));
    server.lastPeer()->send(
        {{"type", "profile"},
         {"name", "alice"},
         {"stats",
          QJsonObject{
              {"tqb",
               QJsonObject{{"quorl", QJsonObject{{"ranked", QJsonObject{{"elo", 1600},
                                                                        {"wins", 4},
                                                                        {"losses", 2}}}}}}}}}});
    // An Elo of 1600 is past 1550, so the rank becomes Bronze. As that is the last rank, the
    // "next" line disappears.
    ASSERT_TRUE(waitUntil([&] { return rank->text() == "RANK: BRONZE"; }));
    EXPECT_TRUE(labelStartingWith(ranked, "1600"));
    // Another player's profile must leave the record alone. No visible change marks its arrival,
    // so the test lets events run for 100 ms before it looks again.
    server.lastPeer()->send({{"type", "profile"}, {"name", "bob"}, {"stats", QJsonObject()}});
    spinEvents(100);
    EXPECT_EQ(rank->text(), "RANK: BRONZE");
    saveScreenshot(ranked, "pages-ranked-record");

    const qsizetype profiles = countOfType(server, "profile");
    emit matches.matchFinished(
        {{"ranked", true},
         {"status", "agreed"},
         {"you_won", true},
         {"opponent", "bob"},
         {"score", "2-1"},
         {"elo", QJsonObject{{"before", 1600}, {"after", 1612}, {"delta", 12}}}});
    // A casual result given to the ranked page must not be logged there. Only the ranked one
    // before it is, and that one also has the page ask for the profile again.
    emit matches.matchFinished({{"ranked", false}, {"status", "agreed"}, {"opponent", "x"}});
    EXPECT_TRUE(logText(ranked).contains(
        "You beat bob 2-1 (confirmed by both players), Elo 1600 -> 1612 (+12)"));
    EXPECT_FALSE(logText(ranked).contains("against x"));
    EXPECT_TRUE(waitUntil([&] { return countOfType(server, "profile") == profiles + 1; }));
}
