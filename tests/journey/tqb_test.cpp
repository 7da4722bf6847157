// TQB on edition A's fixture game under two launchers and the stand-in server: a ranked set
// started through the adapter's start and played in rollback, a casual rematch, and a third
// launcher watching a lobby match through the feed.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/journey.h"

namespace {

constexpr int SET_SECONDS = 400;
constexpr int GAME_SECONDS = 240;

// Each fight lasts 10 s and ends on health.
QProcessEnvironment shortFights() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("TQB_GAME_FIGHT_FRAMES"), QStringLiteral("600"));
    return env;
}

QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) {
        out << QString::fromLatin1(word);
    }
    return out;
}

// The state text edition A's adapter wrote after each frame of a netplay log (the last line of
// a frame a rollback ran again), by frame.
QMap<int, QString> tqbStates(const QString& netLog) {
    QMap<int, QString> states;
    for (const QString& line : netLog.split(QLatin1Char('\n'))) {
        const qsizetype state = line.indexOf(QLatin1String(" health "));
        bool number = false;
        const int frame = line.section(QLatin1Char(' '), 0, 0).toInt(&number);
        if (!line.startsWith(QLatin1Char('#')) && state >= 0 && number) {
            states.insert(frame, line.mid(state));
        }
    }
    return states;
}

// Both games played the match in rollback through the same states to the fight's 600th frame.
void expectSameFight(const QString& one, const QString& other) {
    const QMap<int, QString> states[2] = {tqbStates(one), tqbStates(other)};
    ASSERT_TRUE(states[0].contains(599) && states[1].contains(599))
        << states[0].size() << " " << states[1].size();
    for (auto it = states[0].cbegin(); it != states[0].cend(); ++it) {
        ASSERT_EQ(it.value().toStdString(), states[1].value(it.key()).toStdString())
            << "frame " << it.key();
    }
}

// What edition A's adapter did in each game of a launcher's match: the start applied, the
// menus driven to the fight with the start's fighters, the setups compared alike.
void expectTheAdapterPlayed(const JourneyLauncher& launcher) {
    const QString games = launcher.gameLogs();
    SCOPED_TRACE(launcher.name.toStdString());
    for (const char* line :
         {"link: round time 60 s, blood 3, death traps on", "autopilot: settle",
          "autopilot: select", "dbg: game: fight set up, characters 7 vs 7, arena ",
          "in sync with rollback"}) {
        EXPECT_TRUE(games.contains(QString::fromLatin1(line))) << line;
    }
    EXPECT_FALSE(games.contains(QStringLiteral("netplay: match setups differ")));
    EXPECT_FALSE(games.contains(QStringLiteral("DESYNC")));
}

TEST_F(JourneyTest, TQBPlaysARankedSetOnItsFixtureGameAndTheServerRecordsItsResults) {
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    JourneyLauncher& ann = start("ann", queueOptions("ranked"), shortFights(), true, TQB_GAME);
    JourneyLauncher& bo = start("bo", queueOptions("ranked"), shortFights(), true, TQB_GAME);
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
        EXPECT_TRUE(mine.contains(QStringLiteral(" p1_char=7"))) << mine.toStdString();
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
}

} // namespace
