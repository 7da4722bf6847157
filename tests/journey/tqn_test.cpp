// TQN on edition C's fixture game under two launchers and the stand-in server: a ranked set
// started through the adapter's start and played in rollback, a casual kart race and its rematch,
// and a third launcher watching a lobby match through the feed.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/fixture_games.h"
#include "tests/journey/journey.h"

namespace {

using fixture_games::expectSameFight;
using fixture_games::states;
using fixture_games::words;

constexpr int SET_SECONDS = 400;
constexpr int GAME_SECONDS = 240;

// Each fight lasts 10 s and ends on health; a race ends there at the latest.
QProcessEnvironment shortMatches() {
    return fixture_games::shortFights(TQN_GAME);
}

// What edition C's adapter did in each game of a launcher's match: the menus driven with the
// start's picks, the setups compared alike.
void expectTheAdapterPlayed(const JourneyLauncher& launcher, const char* set_up) {
    const QString games = launcher.gameLogs();
    SCOPED_TRACE(launcher.name.toStdString());
    for (const char* line : {"autopilot: settle", set_up, "in sync with rollback"}) {
        EXPECT_TRUE(games.contains(QString::fromLatin1(line))) << line;
    }
    EXPECT_FALSE(games.contains(QStringLiteral("netplay: match setups differ")));
    EXPECT_FALSE(games.contains(QStringLiteral("DESYNC")));
}

TEST_F(JourneyTest, TQNPlaysARankedSetOnItsFixtureGameAndTheServerRecordsItsResults) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    const QStringList options = queueOptions("ranked", TQN_GAME);
    JourneyLauncher& ann = start("ann", options, shortMatches(), true, TQN_GAME);
    JourneyLauncher& bo = start("bo", options, shortMatches(), true, TQN_GAME);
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
        EXPECT_TRUE(mine.contains(QStringLiteral(" p1_char=7")) &&
                    mine.contains(QStringLiteral(" p2_char=7")))
            << mine.toStdString();
        for (const char* player : {"ann", "bo"}) {
            const QString ack =
                lastLineWith(recorded, QStringLiteral("recorded: ack %1 %2 ").arg(match, player));
            EXPECT_TRUE(ack.contains(QStringLiteral("\"p1_char\":\"7")) &&
                        ack.contains(QStringLiteral("\"p2_char\":\"7")))
                << ack.toStdString();
        }
        EXPECT_EQ(mine.section(QStringLiteral("status "), 1).toStdString(),
                  lastLineWith(bo.log(), QStringLiteral(" match=") + match)
                      .section(QStringLiteral("status "), 1)
                      .toStdString());
    }
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        expectTheAdapterPlayed(*launcher, "dbg: game: fight set up, characters 7 vs 7, arena ");
    }
    EXPECT_TRUE(lastLineWith(recorded, QStringLiteral("recorded: series"))
                    .contains(QStringLiteral(" over won winner=")));
}

// A casual kart race and its rematch: the autopilot drives the kart select to the start's karts
// and track, and the result's winner is the better of the two places.
TEST_F(JourneyTest, TQNRacesACasualGameAndARematchBothAccept) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel", "--casual-series"})));
    const QStringList options = queueOptions("casual", TQN_GAME, "motor")
                                << QStringLiteral("--rematches") << QStringLiteral("1");
    JourneyLauncher& ann = start("ann", options, shortMatches(), true, TQN_GAME);
    JourneyLauncher& bo = start("bo", options, shortMatches(), true, TQN_GAME);
    ASSERT_TRUE(waitForAll(QStringLiteral("Result of m2 acknowledged"), 2 * GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return server.recorded().contains(QStringLiteral("recorded: match m2 ")); }, 30000));
    SCOPED_TRACE(everything());
    const QString recorded = server.recorded();
    static const QRegularExpression places(QStringLiteral(" race [0-9A-F]{8} ([1-8]) ([1-8])"));
    for (const char* match : {"m1", "m2"}) {
        SCOPED_TRACE(match);
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: match %1 agreed").arg(match)));
        const QString net = ann.netLogOf(QString::fromLatin1(match));
        expectSameFight(net, bo.netLogOf(QString::fromLatin1(match)));
        // The places of the race's last frame decide the reported winner.
        QRegularExpressionMatch last;
        for (auto it = places.globalMatch(net); it.hasNext();) {
            last = it.next();
        }
        ASSERT_TRUE(last.hasMatch());
        const int winner = last.captured(1).toInt() < last.captured(2).toInt() ? 1 : 2;
        const QString mine =
            lastLineWith(ann.log(), QStringLiteral(" match=") + QString::fromLatin1(match));
        EXPECT_TRUE(mine.contains(QStringLiteral("status result winner=%1 ").arg(winner)))
            << mine.toStdString() << " " << last.captured(0).toStdString();
    }
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        EXPECT_TRUE(launcher->logShows(QStringLiteral("cli: rematch 1 of 1 (rematch)")));
        expectTheAdapterPlayed(*launcher, "dbg: game: race set up, karts ");
        EXPECT_EQ(launcher->gameLogs().count(QStringLiteral("autopilot: hold\n")), 2);
    }
}

// A lobby match between two TQN, watched by a third launcher's TQN from the spectator feed: the
// players pick in the game (each pad presses A on the select screen, and the pick reaches the
// other game), and the watcher runs the same fight frame by frame.
TEST_F(JourneyTest, ATQNLobbyMatchAndAThirdLauncherWatchingEveryFrame) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    QProcessEnvironment picking = shortMatches();
    picking.insert(QStringLiteral("TQN_INPUT"), QStringLiteral("2:A"));
    JourneyLauncher& ann = start("ann", words({"--lobby", "host", "--lobby-name", "journey"}),
                                 picking, false, TQN_GAME);
    JourneyLauncher& bo = start("bo", words({"--lobby", "join", "--lobby-name", "journey"}),
                                picking, false, TQN_GAME);
    JourneyLauncher& cy = start("cy", words({"--lobby", "watch", "--lobby-name", "journey"}),
                                shortMatches(), true, TQN_GAME);
    ASSERT_TRUE(waitFor(ann, QStringLiteral("cli: lobby match 1 of 1 over"), GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return states(cy.netLog(QStringLiteral("w"), QStringLiteral("m1"))).contains(599); },
        GAME_SECONDS * 1000))
        << everything();
    SCOPED_TRACE(everything());
    EXPECT_TRUE(server.recorded().contains(QStringLiteral("recorded: match m1 agreed")));
    const QString player = ann.netLogOf(QStringLiteral("m1"));
    expectSameFight(player, bo.netLogOf(QStringLiteral("m1")));
    const QMap<int, QString> played = states(player);
    const QMap<int, QString> watched = states(cy.netLog(QStringLiteral("w"), QStringLiteral("m1")));
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_EQ(watched.value(frame).toStdString(), played.value(frame).toStdString())
            << "frame " << frame;
    }
    EXPECT_TRUE(cy.gameLogs().contains(QStringLiteral("watching")));
    // P1 took the fighter under its cursor in the first slot, P2 the one in the eighth, and the
    // watcher's game the same.
    for (const JourneyLauncher* launcher : {&ann, &bo, &cy}) {
        EXPECT_TRUE(launcher->gameLogs().contains(
            QStringLiteral("dbg: game: fight set up, characters 1 vs 8, arena ")))
            << launcher->name.toStdString();
    }
}

} // namespace
