// A ranked set on the ranked page, end to end: two players search from their pages against the
// stand-in server, the fake runtimes play the games, the page shows the series card between
// them and the result with its Elo lines at the end.
#include <QApplication>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/queue_page.h"
#include "tests/launcher/pages/page_test_support.h"
#include "tests/launcher/rodado/match_flow_fixture.h"

namespace {

class RankedSetPageTest : public MatchFlowTest {};

// Reads the log afresh on each call, which lets the waits below poll it. findChild gives null when
// there is no QPlainTextEdit, so the page must own one.
QString logOf(const QueuePage& page) {
    return page.findChild<QPlainTextEdit*>()->toPlainText();
}

} // namespace

TEST_F(RankedSetPageTest, FromTheSearchThroughTheSeriesToTheResult) {
    ASSERT_TRUE(GameCatalog::instance().load());
    qApp->setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(styleSheet());
    Player& ann = addPlayer(QStringLiteral("ann"));
    // `ann` is still used after this call, so addPlayer must return references that stay valid
    // when more players are added.
    Player& bo = addPlayer(QStringLiteral("bo"));
    QueuePage annPage(true, ann.client.get(), ann.match.get());
    QueuePage boPage(true, bo.client.get(), bo.match.get());
    for (QueuePage* page : {&annPage, &boPage}) {
        page->setGameId(QStringLiteral("tqb"));
        page->resize(1000, 640);
        page->show();
    }
    // The spy starts before the search so that it holds the cards from the first one on; the
    // checks after the set read them from it.
    QSignalSpy cards(&annPage, &QueuePage::seriesCard);
    bool shotBetween = false;
    // The screenshot is taken inside the signal because the wait below runs on to the end of the
    // set, when the break is long past. The flag keeps the first break only; the next would save
    // under the same name.
    QObject::connect(
        &annPage, &QueuePage::seriesCard, &annPage,
        [&](const QJsonObject& series, const QString&, const QString&, const QString&, bool) {
            if (!shotBetween && series.value(QLatin1String("state")).toString() == "between") {
                shotBetween = true;
                saveScreenshot(annPage, QStringLiteral("pages-ranked-set-between"));
            }
        });

    ASSERT_TRUE(annPage.startSearch(QStringLiteral("quorl"), QString()));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Searching; }));
    ASSERT_TRUE(boPage.startSearch(QStringLiteral("quorl"), QString()));
    ASSERT_TRUE(waitUntil(
        [&] {
            // One phrase serves both logs: the winner reads "You won the set against bo", the
            // loser "ann won the set". Each page writes its own log, so both are awaited.
            return logOf(annPage).contains(QStringLiteral("won the set")) &&
                   logOf(boPage).contains(QStringLiteral("won the set"));
        },
        90000))
        << logOf(annPage).toStdString() << "\n"
        << logOf(boPage).toStdString();

    const QString annLog = logOf(annPage);
    EXPECT_TRUE(annLog.contains(QStringLiteral("Searching: ")));
    EXPECT_TRUE(annLog.contains(QStringLiteral("You beat bo"))) << annLog.toStdString();
    // Both begin at 1500 and one gains what the other loses: 1516 here, 1484 in Bo's line. Each
    // log puts its own player's score first, so the same set reads 3-0 here and 0-3 there.
    EXPECT_TRUE(annLog.contains(QStringLiteral("You won the set against bo, 3-0! Elo 1500 -> "
                                               "1516 (+16). Ranked up to Contender!")))
        << annLog.toStdString();
    EXPECT_TRUE(logOf(boPage).contains(
        QStringLiteral("ann won the set, 0-3. Elo 1500 -> 1484 (-16). Rank: Rookie.")))
        << logOf(boPage).toStdString();
    // In a set to 3 won 3-0, the breaks fall after game one (1 - 0) and game two (2 - 0); the
    // third game ends the set. That makes two cards, and the lower bound below lets one be sent
    // again.
    int betweens = 0;
    for (const QList<QVariant>& card : cards) {
        const QJsonObject series = card.at(0).toJsonObject();
        if (series.value(QLatin1String("state")).toString() == QLatin1String("between")) {
            ++betweens;
            EXPECT_EQ(card.at(1).toString(), QStringLiteral("SET  |  FIRST TO 3  |  VS BO"));
            EXPECT_TRUE(card.at(2).toString() == QStringLiteral("YOU 1 - 0 BO") ||
                        card.at(2).toString() == QStringLiteral("YOU 2 - 0 BO"))
                << card.at(2).toString().toStdString();
        }
    }
    EXPECT_GE(betweens, 2);
    // Once the set is over, the last card carries an empty series object.
    EXPECT_TRUE(cards.last().at(0).toJsonObject().isEmpty());
    saveScreenshot(annPage, QStringLiteral("pages-ranked-set-result"));

    // The leaderboard lists the two by Elo, each with the one set won or lost.
    LeaderboardPage board(bo.client.get());
    board.setGameId(QStringLiteral("tqb"));
    auto* table = board.findChild<QTableWidget*>();
    // row() dereferences item(), which is null for a missing cell, so both rows must be in the
    // table before it is called.
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 2; }));
    const auto row = [&](int index) {
        QStringList cells;
        for (int column = 0; column < 6; ++column) {
            cells << table->item(index, column)->text();
        }
        return cells.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(row(0), "1 ann Contender 1516 1 0");
    EXPECT_EQ(row(1), "2 bo Rookie 1484 0 1");
}

// A casual series on the Plemo pages: both ask for the rematch through the card's option, the
// second game is played, then one leaves and both pages write the end of the series.
TEST_F(RankedSetPageTest, ACasualSeriesWithARematch) {
    ASSERT_TRUE(GameCatalog::instance().load());
    m_server->setCasualSeries(true);
    Player& ann = addPlayer(QStringLiteral("ann"));
    Player& bo = addPlayer(QStringLiteral("bo"));
    QueuePage annPage(false, ann.client.get(), ann.match.get());
    QueuePage boPage(false, bo.client.get(), bo.match.get());
    for (QueuePage* page : {&annPage, &boPage}) {
        page->setGameId(QStringLiteral("tqb"));
        page->resize(1000, 640);
        page->show();
    }
    // A break counts only when the last series message says so, its number of played games matches
    // and the controller is Idle again. Without the number, the wait after the rematch could pass
    // at once on the message left from game one. isEmpty comes first because last() needs a
    // non-empty list.
    const auto between = [](const Player& player, int played) {
        return !player.series.isEmpty() &&
               player.series.last().value(QLatin1String("state")).toString() == "between" &&
               player.series.last().value(QLatin1String("played")).toInt() == played &&
               player.match->phase() == MatchController::Idle;
    };
    ASSERT_TRUE(annPage.startSearch(QStringLiteral("quorl"), QString()));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Searching; }));
    ASSERT_TRUE(boPage.startSearch(QStringLiteral("quorl"), QString()));
    ASSERT_TRUE(waitUntil([&] { return between(ann, 1) && between(bo, 1); }, 60000))
        << logOf(annPage).toStdString();
    saveScreenshot(annPage, QStringLiteral("pages-casual-rematch-offer"));
    annPage.chooseSeriesOption(QStringLiteral("rematch"));
    boPage.chooseSeriesOption(QStringLiteral("rematch"));
    ASSERT_TRUE(waitUntil([&] { return between(ann, 2) && between(bo, 2); }, 60000))
        << logOf(annPage).toStdString();
    // The rematch is announced as a match of its own, so two games leave two entries.
    EXPECT_EQ(ann.found.size(), 2);
    boPage.leaveSeries();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Ann won both games, so the count reads 2-0 on that page and 0-2 on Bo's.
            return logOf(annPage).contains(QStringLiteral("bo left the series (2-0).")) &&
                   logOf(boPage).contains(QStringLiteral("You left the series against ann (0-2)."));
        },
        20000))
        << logOf(annPage).toStdString() << "\n"
        << logOf(boPage).toStdString();
    saveScreenshot(annPage, QStringLiteral("pages-casual-series-over"));
}
