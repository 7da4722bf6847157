// TQKO on edition B's fixture game under two launchers and the stand-in server: a ranked set
// started through the adapter's start and played in rollback, seeded from each match (edition B
// hooks none of its random functions), a casual rematch, and a third launcher watching a lobby
// match through the feed.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/fixture_games.h"

namespace {

constexpr int SET_SECONDS = 400;
constexpr int GAME_SECONDS = 240;

using fixture_games::expectSameFight;
using fixture_games::words;

QProcessEnvironment shortFights() {
    return fixture_games::shortFights(TQKO_GAME);
}

// What edition B's adapter did in each game of a launcher's match: the start applied, the
// menus driven to the fight with the start's fighters (ko07 is character 6), the setups alike.
void expectTheAdapterPlayed(const JourneyLauncher& launcher) {
    const QString games = launcher.gameLogs();
    SCOPED_TRACE(launcher.name.toStdString());
    for (const char* line :
         {"link: start quorl (ko07 vs ko07)", "autopilot: settle", "autopilot: select",
          "dbg: game: fight set up, characters 6 vs 6, arena ", "in sync with rollback"}) {
        EXPECT_TRUE(games.contains(QString::fromLatin1(line))) << line;
    }
    EXPECT_FALSE(games.contains(QStringLiteral("netplay: match setups differ")));
    EXPECT_FALSE(games.contains(QStringLiteral("DESYNC")));
}

TEST_F(JourneyTest, TQKOPlaysARankedSetOnItsFixtureGameAndTheServerRecordsItsResults) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    const QStringList options = queueOptions("ranked", TQKO_GAME);
    JourneyLauncher& ann = start("ann", options, shortFights(), true, TQKO_GAME);
    JourneyLauncher& bo = start("bo", options, shortFights(), true, TQKO_GAME);
    ASSERT_TRUE(waitForAll(QStringLiteral("cli: series over"), SET_SECONDS)) << everything();
    SCOPED_TRACE(everything());
    const QString recorded = server.recorded();
    const QStringList matches = decidedMatches(recorded);
    ASSERT_GE(matches.size(), 2);
    for (const QString& match : matches) {
        SCOPED_TRACE(match.toStdString());
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: match %1 agreed").arg(match)));
        expectSameFight(ann.netLogOf(match), bo.netLogOf(match));
        // The result both games reported, with the fighters they read from the game.
        const QString mine = lastLineWith(ann.log(), QStringLiteral(" match=") + match);
        EXPECT_TRUE(mine.contains(QStringLiteral("status result winner="))) << mine.toStdString();
        EXPECT_TRUE(mine.contains(QStringLiteral(" p1_char=6.")) &&
                    mine.contains(QStringLiteral(" p2_char=6.")))
            << mine.toStdString();
        for (const char* player : {"ann", "bo"}) {
            const QString ack =
                lastLineWith(recorded, QStringLiteral("recorded: ack %1 %2 ").arg(match, player));
            EXPECT_TRUE(ack.contains(QStringLiteral("\"p1_char\":\"6.")) &&
                        ack.contains(QStringLiteral("\"p2_char\":\"6.")))
                << ack.toStdString();
        }
        EXPECT_EQ(mine.section(QStringLiteral("status "), 1).toStdString(),
                  lastLineWith(bo.log(), QStringLiteral(" match=") + match)
                      .section(QStringLiteral("status "), 1)
                      .toStdString());
    }
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        expectTheAdapterPlayed(*launcher);
    }
    EXPECT_TRUE(lastLineWith(recorded, QStringLiteral("recorded: series"))
                    .contains(QStringLiteral(" over won winner=")));
    // Nobody plays the pads, so the computer fights on the game's random numbers: each match's
    // seed gives it another fight.
    EXPECT_NE(fixture_games::states(ann.netLogOf(matches[0])).value(300).toStdString(),
              fixture_games::states(ann.netLogOf(matches[1])).value(300).toStdString());
}

TEST_F(JourneyTest, TQKOPlaysACasualGameAndARematchBothAccept) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel", "--casual-series"})));
    const QStringList options = queueOptions("casual", TQKO_GAME)
                                << QStringLiteral("--rematches") << QStringLiteral("1");
    JourneyLauncher& ann = start("ann", options, shortFights(), true, TQKO_GAME);
    JourneyLauncher& bo = start("bo", options, shortFights(), true, TQKO_GAME);
    ASSERT_TRUE(waitForAll(QStringLiteral("Result of m2 acknowledged"), 2 * GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return server.recorded().contains(QStringLiteral("recorded: match m2 ")); }, 30000));
    SCOPED_TRACE(everything());
    const QString recorded = server.recorded();
    for (const char* match : {"m1", "m2"}) {
        SCOPED_TRACE(match);
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: match %1 agreed").arg(match)));
        expectSameFight(ann.netLogOf(QString::fromLatin1(match)),
                        bo.netLogOf(QString::fromLatin1(match)));
    }
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        EXPECT_TRUE(launcher->logShows(QStringLiteral("cli: rematch 1 of 1 (rematch)")));
        expectTheAdapterPlayed(*launcher);
        EXPECT_TRUE(launcher->gameLogs().contains(
            QStringLiteral("link: start quorl (ko07 vs ko07), match m2")));
    }
}

// A lobby match between two TQKO, watched by a third launcher's TQKO from the spectator feed:
// the players pick in the game (each pad presses A on the select screen), and the watcher runs
// the same fight frame by frame.
TEST_F(JourneyTest, ATQKOLobbyMatchAndAThirdLauncherWatchingEveryFrame) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    QProcessEnvironment picking = shortFights();
    picking.insert(QStringLiteral("TQKO_INPUT"), QStringLiteral("2:A"));
    JourneyLauncher& ann = start("ann", words({"--lobby", "host", "--lobby-name", "journey"}),
                                 picking, false, TQKO_GAME);
    JourneyLauncher& bo = start("bo", words({"--lobby", "join", "--lobby-name", "journey"}),
                                picking, false, TQKO_GAME);
    JourneyLauncher& cy = start("cy", words({"--lobby", "watch", "--lobby-name", "journey"}),
                                shortFights(), true, TQKO_GAME);
    ASSERT_TRUE(waitFor(ann, QStringLiteral("cli: lobby match 1 of 1 over"), GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] {
            return fixture_games::states(cy.netLog(QStringLiteral("w"), QStringLiteral("m1")))
                .contains(599);
        },
        GAME_SECONDS * 1000))
        << everything();
    SCOPED_TRACE(everything());
    EXPECT_TRUE(server.recorded().contains(QStringLiteral("recorded: match m1 agreed")));
    const QString player = ann.netLogOf(QStringLiteral("m1"));
    expectSameFight(player, bo.netLogOf(QStringLiteral("m1")));
    const QMap<int, QString> played = fixture_games::states(player);
    const QMap<int, QString> watched =
        fixture_games::states(cy.netLog(QStringLiteral("w"), QStringLiteral("m1")));
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_EQ(watched.value(frame).toStdString(), played.value(frame).toStdString())
            << "frame " << frame;
    }
    EXPECT_TRUE(cy.gameLogs().contains(QStringLiteral("watching")));
    // P1 took the fighter under its cursor in the first slot (character 20), P2 the one in the
    // third (character 18).
    for (const JourneyLauncher* launcher : {&ann, &bo, &cy}) {
        EXPECT_TRUE(launcher->gameLogs().contains(
            QStringLiteral("dbg: game: fight set up, characters 20 vs 18, arena ")))
            << launcher->name.toStdString();
    }
}

} // namespace
