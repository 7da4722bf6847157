// Casual play, lobbies, watching and the local test with the real parts.
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/journey.h"

namespace {

constexpr int GAME_SECONDS = 180;

QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) {
        out << QString::fromLatin1(word);
    }
    return out;
}

// The two games of a match went through the same states to the fight's last frame.
void expectSameFight(const QString& one, const QString& other) {
    const QMap<int, QString> states[2] = {frameStates(one), frameStates(other)};
    ASSERT_TRUE(states[0].contains(599) && states[1].contains(599));
    for (auto it = states[0].cbegin(); it != states[0].cend(); ++it) {
        ASSERT_EQ(it.value().toStdString(), states[1].value(it.key()).toStdString())
            << "frame " << it.key();
    }
}

// A casual game and a rematch both players ask for: two games, each decided alike by both, and
// the rematch is another fight.
TEST_F(JourneyTest, ACasualGameAndARematchBothAccept) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel", "--casual-series"})));
    const QStringList options = queueOptions("casual")
                                << QStringLiteral("--rematches") << QStringLiteral("1");
    JourneyLauncher& ann = start("ann", options);
    JourneyLauncher& bo = start("bo", options);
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
    }
    // The Plemo match asked both to accept; the rematch they both chose did not.
    EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: accepted m1 by both")));
    EXPECT_FALSE(recorded.contains(QStringLiteral("recorded: accepted m2")));
    // The rematch's seed is another: its fight differs from the first.
    const QMap<int, QString> first = frameStates(ann.netLogOf(QStringLiteral("m1")));
    const QMap<int, QString> second = frameStates(ann.netLogOf(QStringLiteral("m2")));
    EXPECT_NE(first.value(300).toStdString(), second.value(300).toStdString());
}

// A lobby match between two launchers, watched by a third: the watcher's game runs the same
// match from the spectator feed and shows the same state frame by frame.
TEST_F(JourneyTest, ALobbyMatchAndAWatcherWhoSeesEveryFrame) {
    // Casual series on: a lobby match still opens no rematch question.
    ASSERT_TRUE(startServer(words({"--route", "tunnel", "--casual-series"})));
    JourneyLauncher& ann =
        start("ann", words({"--lobby", "host", "--lobby-name", "journey"}), {}, false);
    JourneyLauncher& bo =
        start("bo", words({"--lobby", "join", "--lobby-name", "journey"}), {}, false);
    JourneyLauncher& cy = start("cy", words({"--lobby", "watch", "--lobby-name", "journey"}));
    ASSERT_TRUE(waitFor(ann, QStringLiteral("cli: lobby match 1 of 1 over"), GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] { return server.recorded().contains(QStringLiteral("recorded: match m1 ")); }, 30000));
    // The watcher plays the match to its end after the players.
    ASSERT_TRUE(waitUntil(
        [&] {
            return frameStates(cy.netLog(QStringLiteral("w"), QStringLiteral("m1"))).contains(599);
        },
        GAME_SECONDS * 1000))
        << everything();
    SCOPED_TRACE(everything());
    EXPECT_TRUE(server.recorded().contains(QStringLiteral("recorded: match m1 agreed")));
    const QString player = ann.netLogOf(QStringLiteral("m1"));
    expectSameFight(player, bo.netLogOf(QStringLiteral("m1")));
    const QMap<int, QString> played = frameStates(player);
    const QMap<int, QString> watched =
        frameStates(cy.netLog(QStringLiteral("w"), QStringLiteral("m1")));
    ASSERT_FALSE(watched.isEmpty());
    for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
        ASSERT_EQ(it.value().toStdString(), played.value(it.key()).toStdString())
            << "frame " << it.key();
    }
    EXPECT_TRUE(cy.gameLogs().contains(QStringLiteral("link: start quorl")));
    EXPECT_TRUE(cy.gameLogs().contains(QStringLiteral("watching")));
    // The lobby game counts as a Plemo game on both players' records, and no rematch follows.
    const auto records = [&] {
        QStringList lines;
        for (const JourneyLauncher* launcher : {&ann, &bo}) {
            lines << lastLineWith(launcher->log(), QStringLiteral("casual record: "))
                         .section(QStringLiteral("casual record: "), 1);
        }
        lines.sort();
        return lines.join(QStringLiteral(" / "));
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            return records() == QLatin1String("Elo -, 0 wins, 1 losses / Elo -, 1 wins, 0 losses");
        },
        30000))
        << records().toStdString();
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        EXPECT_FALSE(launcher->logShows(QStringLiteral("popup: Rematch?")));
    }
}

// The SINGLE PLAYER page's local test: two games on this PC play each other, and both reach the
// same result line.
TEST_F(JourneyTest, TheLocalTestGivesBothGamesTheSameResult) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    JourneyLauncher& ann = start("ann", words({"--local-test"}));
    ASSERT_TRUE(
        waitUntil([&] { return ann.log().count(QStringLiteral(": status result winner=")) >= 2; },
                  GAME_SECONDS * 1000))
        << everything();
    SCOPED_TRACE(everything());
    QStringList results;
    for (const QString& line : ann.log().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral(": status result winner="))) {
            results << line.section(QStringLiteral("status "), 1);
        }
    }
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].toStdString(), results[1].toStdString());
    EXPECT_TRUE(results[0].contains(QStringLiteral(" match=local-")));
    // The fighters came from the game's roster, so the line names both.
    EXPECT_TRUE(results[0].contains(QStringLiteral(" p1_char=")) &&
                results[0].contains(QStringLiteral(" p2_char=")))
        << results[0].toStdString();
    // The agreement in words: the winner and the score, winner's rounds first.
    const QRegularExpressionMatch result =
        QRegularExpression(QStringLiteral("winner=([12]) p1_rounds=(\\d+) p2_rounds=(\\d+)"))
            .match(results[0]);
    ASSERT_TRUE(result.hasMatch()) << results[0].toStdString();
    const bool first = result.captured(1) == QLatin1String("1");
    // The launcher compares the two results after the second one's status line: wait for it.
    const QString agreed = QStringLiteral("Local test: both instances agree: Player %1 won "
                                          "%2\u2013%3 with ")
                               .arg(result.captured(1))
                               .arg(result.captured(first ? 2 : 3))
                               .arg(result.captured(first ? 3 : 2));
    EXPECT_TRUE(waitUntil([&] { return ann.logShows(agreed); }, 30000));
}

} // namespace
