// Ranked sets and single games between two launchers, each with a TQT install as its game, over
// every route the server can choose, and the ways a game can fail to play.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <algorithm>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/journey.h"

namespace {

// Generous bounds on real events: each game boots, plays a 10 s fight at 60 frames a second and
// reports; a busy machine may be several times slower.
constexpr int SET_SECONDS = 500;
constexpr int GAME_SECONDS = 180;

// Both games played the decided match in rollback and went through the same states to the
// fight's last frame.
void expectOneMatch(const JourneyLauncher& one, const JourneyLauncher& other,
                    const QString& match) {
    SCOPED_TRACE(match.toStdString());
    const QMap<int, QString> states[2] = {frameStates(one.netLogOf(match)),
                                          frameStates(other.netLogOf(match))};
    ASSERT_TRUE(states[0].contains(599) && states[1].contains(599))
        << one.netLogOf(match).size() << " " << other.netLogOf(match).size();
    for (auto it = states[0].cbegin(); it != states[0].cend(); ++it) {
        ASSERT_EQ(it.value().toStdString(), states[1].value(it.key()).toStdString())
            << "frame " << it.key();
    }
    for (const JourneyLauncher* launcher : {&one, &other}) {
        EXPECT_TRUE(launcher->gameLogs().contains(QStringLiteral("in sync with rollback")));
        // Both sides reported the same result, and the server acknowledged it.
        const QString mine = lastLineWith(launcher->log(), QStringLiteral(" match=") + match);
        EXPECT_TRUE(mine.contains(QStringLiteral("status result winner="))) << mine.toStdString();
        EXPECT_EQ(mine.section(QStringLiteral("status "), 1).toStdString(),
                  lastLineWith(one.log(), QStringLiteral(" match=") + match)
                      .section(QStringLiteral("status "), 1)
                      .toStdString());
        EXPECT_TRUE(launcher->logShows(QStringLiteral("Result of %1 acknowledged").arg(match)));
    }
}

// The pictures a launcher's games captured in their matches (the frame after frame 300 of each):
// how many there are, and how many show both fighters (a red and a blue body over the arena).
// Their bodies' colours run down to near black, brighter while they hit.
std::pair<int, int> fightPictures(const JourneyLauncher& launcher) {
    constexpr qsizetype HEADER = 54, PIXELS = 640 * 480;
    int pictures = 0, fights = 0;
    QDirIterator it(launcher.dir.path(), {QStringLiteral("final.bmp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.fileName().contains(QStringLiteral("_frame301/")) ||
            !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        ++pictures;
        const QByteArray bmp = file.readAll();
        if (bmp.size() != HEADER + PIXELS * 4) {
            continue;
        }
        bool red = false, blue = false;
        for (qsizetype i = 0; i < PIXELS; ++i) {
            const auto b = static_cast<uint8_t>(bmp[HEADER + 4 * i]);
            const auto g = static_cast<uint8_t>(bmp[HEADER + 4 * i + 1]);
            const auto r = static_cast<uint8_t>(bmp[HEADER + 4 * i + 2]);
            // Bodies, also while hitting; not the wall, floor, bars or heads.
            red = red || (r > 0x90 && r - g > 0x40 && r - b > 0x40);
            blue = blue || (b > 0x90 && b - r > 0x70 && b - g > 0x40);
        }
        fights += red && blue ? 1 : 0;
    }
    return {pictures, fights};
}

// A ranked set to three wins: each player learns who the opponent is only once both accepted,
// the record counts the set once, and the leaderboard lists both by Elo with the set's win. The
// games play in windows on the test's display, and each captures a frame of every fight.
TEST_F(JourneyTest, AWholeRankedSetEndsWonWithTheNewEloOnBothPages) {
    ASSERT_TRUE(startServer({QStringLiteral("--route"), QStringLiteral("tunnel")}));
    QProcessEnvironment windowed;
    windowed.insert(QStringLiteral("XBE_HEADLESS"), QStringLiteral("0"));
    windowed.insert(QStringLiteral("TQT_NET_CAPTURE_AT"), QStringLiteral("300"));
    JourneyLauncher& ann = start("ann", queueOptions("ranked"), windowed);
    JourneyLauncher& bo = start("bo", queueOptions("ranked"), windowed);
    ASSERT_TRUE(waitForAll(QStringLiteral("cli: series over"), SET_SECONDS)) << everything();
    ASSERT_TRUE(waitForAll(QStringLiteral("snap: "), 30)) << everything();
    ASSERT_TRUE(
        waitForAll(QStringLiteral("leaderboard page: tqb quorl by elo, 2 ranked players"), 30))
        << everything();
    const QString recorded = server.recorded();
    SCOPED_TRACE(everything());
    // Every game of the set was decided by both games alike, and each result was acknowledged.
    const QStringList matches = decidedMatches(recorded);
    ASSERT_GE(matches.size(), 3);
    ASSERT_LE(matches.size(), 5);
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        const auto [pictures, fights] = fightPictures(*launcher);
        EXPECT_EQ(pictures, matches.size()) << launcher->gameLogs().toStdString();
        EXPECT_EQ(fights, pictures);
        EXPECT_TRUE(launcher->gameLogs().contains(QStringLiteral(", on the desktop, ")));
        EXPECT_FALSE(launcher->gameLogs().contains(QStringLiteral(", headless")));
    }
    for (const QString& match : matches) {
        expectOneMatch(ann, bo, match);
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: match %1 agreed").arg(match)));
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: ack %1 ann").arg(match)));
        EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: ack %1 bo").arg(match)));
    }
    const QString over = lastLineWith(recorded, QStringLiteral("recorded: series"));
    ASSERT_TRUE(over.contains(QStringLiteral(" over won winner="))) << over.toStdString();
    const QString winner =
        over.section(QStringLiteral("winner="), 1).section(QLatin1Char(' '), 0, 0);
    ASSERT_TRUE(winner == QLatin1String("ann") || winner == QLatin1String("bo"));
    const QString loser =
        winner == QLatin1String("ann") ? QStringLiteral("bo") : QStringLiteral("ann");
    const QStringList score = over.section(QStringLiteral("score="), 1).split(QLatin1Char('-'));
    ASSERT_EQ(score.size(), 2);
    EXPECT_EQ(std::max(score[0].toInt(), score[1].toInt()), 3) << over.toStdString();
    EXPECT_EQ(score[0].toInt() + score[1].toInt(), matches.size());
    // Only the first game asks; the server names the opponents once both have accepted it.
    EXPECT_EQ(recorded.count(QStringLiteral("recorded: accepted ")), 1);
    EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: accepted m1 by both")));
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        SCOPED_TRACE(launcher->name.toStdString());
        const bool won = launcher->name == winner;
        const QString other = won ? loser : winner;
        const QString log = launcher->log();
        // The match-found message named nobody: the opponent first appears with its rank, after
        // this player accepted.
        const qsizetype accepted = log.indexOf(QStringLiteral("match: Accepted; waiting"));
        const qsizetype named =
            log.indexOf(QStringLiteral("match: Your opponent: %1, Rookie (1500 Elo)").arg(other));
        ASSERT_GE(accepted, 0);
        EXPECT_GT(named, accepted);
        // Each ranked page shows the set's end and the record the server now has: one set won
        // or lost, and the Elo up or down 16.
        EXPECT_TRUE(launcher->logShows(QStringLiteral("cli: series over (won)")));
        EXPECT_TRUE(launcher->logShows(won ? QStringLiteral("ranked page: You won the set against ")
                                           : QStringLiteral(" won the set, ")));
        const QString record = lastLineWith(log, QStringLiteral("ranked record: "));
        EXPECT_TRUE(record.endsWith(won ? QStringLiteral("Elo 1516, 1 wins, 0 losses")
                                        : QStringLiteral("Elo 1484, 0 wins, 1 losses")))
            << record.toStdString();
        // The leaderboard page: both players by Elo, with the set each won or lost.
        const QString board = lastLineWith(log, QStringLiteral("leaderboard page: "));
        EXPECT_TRUE(board.endsWith(QStringLiteral("#1 %1 Contender Elo 1516 1-0 respect 0; "
                                                  "#2 %2 Rookie Elo 1484 0-1 respect 0")
                                       .arg(winner, loser)))
            << board.toStdString();
    }
}

// One casual game over each route the server can choose, and a direct route whose punch fails
// and that goes on through the server's relay.
struct Route {
    const char* name;
    QStringList serverOptions;
    const char* connected; // the launcher's line for the route it played over
    const char* before;    // a line that must come first, or nullptr
};

void PrintTo(const Route& route, std::ostream* out) {
    *out << route.name;
}

class JourneyRoute : public JourneyTest, public testing::WithParamInterface<Route> {};

TEST_P(JourneyRoute, OneGamePlaysOverTheRoute) {
    const Route& route = GetParam();
    ASSERT_TRUE(startServer(route.serverOptions));
    JourneyLauncher& ann = start("ann", queueOptions("casual"));
    JourneyLauncher& bo = start("bo", queueOptions("casual"));
    ASSERT_TRUE(waitForAll(QStringLiteral("Result of m1 acknowledged"), GAME_SECONDS))
        << everything();
    ASSERT_TRUE(
        waitUntil([&] { return server.recorded().contains(QStringLiteral("match m1 ")); }, 30000));
    SCOPED_TRACE(everything());
    expectOneMatch(ann, bo, QStringLiteral("m1"));
    EXPECT_TRUE(server.recorded().contains(QStringLiteral("recorded: match m1 agreed")));
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        const QString log = launcher->log();
        const qsizetype connected = log.indexOf(QString::fromLatin1(route.connected));
        EXPECT_GE(connected, 0) << route.connected;
        if (route.before) {
            const qsizetype before = log.indexOf(QString::fromLatin1(route.before));
            EXPECT_GE(before, 0) << route.before;
            EXPECT_LT(before, connected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, JourneyRoute,
    testing::Values(Route{"Direct",
                          {QStringLiteral("--route"), QStringLiteral("direct"),
                           QStringLiteral("--udp"), QStringLiteral("127.0.0.1:0")},
                          " directly, ",
                          nullptr},
                    Route{"Relay",
                          {QStringLiteral("--route"), QStringLiteral("relay"),
                           QStringLiteral("--udp"), QStringLiteral("127.0.0.1:0")},
                          "through the server, ",
                          nullptr},
                    Route{"PunchFailsThenRelay",
                          {QStringLiteral("--route"), QStringLiteral("direct"),
                           QStringLiteral("--udp"), QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--punch-fails")},
                          "through the server, ",
                          "this way"}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

} // namespace

namespace {

QProcessEnvironment testSwitch(const char* name) {
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(name), QStringLiteral("1"));
    return env;
}

// A game that crashes at the fight's first frame ends its ranked set at once, as a forfeit of
// its player: both pages say so and no further game starts.
TEST_F(JourneyTest, ACrashInARankedSetForfeitsIt) {
    ASSERT_TRUE(startServer({QStringLiteral("--route"), QStringLiteral("tunnel")}));
    JourneyLauncher& ann = start("ann", queueOptions("ranked"), testSwitch("TQT_TEST_FIGHT_CRASH"));
    JourneyLauncher& bo = start("bo", queueOptions("ranked"));
    ASSERT_TRUE(waitForAll(QStringLiteral("cli: series over"), GAME_SECONDS)) << everything();
    // The ranked page writes its line of the set's end after the automation's line.
    const QString annLeft =
        QStringLiteral("ranked page: You left the set against bo at 0-0: it counts as a loss.");
    const QString boWon = QStringLiteral("ranked page: ann left the set at 0-0: you win it.");
    EXPECT_TRUE(waitFor(ann, annLeft, 30));
    EXPECT_TRUE(waitFor(bo, boWon, 30));
    SCOPED_TRACE(everything());
    const QString recorded = server.recorded();
    EXPECT_TRUE(recorded.contains(QStringLiteral("recorded: match m1 abandoned")));
    EXPECT_TRUE(ann.gameLogs().contains(QStringLiteral("error: crash: ")));
    EXPECT_TRUE(recorded.contains(QStringLiteral("over forfeit winner=bo left=ann score=0-0")));
    EXPECT_EQ(decidedMatches(recorded), QStringList{QStringLiteral("m1")});
    EXPECT_TRUE(ann.logShows(QStringLiteral("cli: series over (forfeit)")));
    EXPECT_TRUE(ann.logShows(QStringLiteral("Your game ended during the match")));
    EXPECT_TRUE(
        ann.gameLogs().contains(QStringLiteral("title: the test switch crashes the fight")));
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        EXPECT_FALSE(launcher->logShows(QStringLiteral("match=m2")));
    }
}

// A game that never reaches its hold point: the match ends at the start limit with a line that
// says so and one that names the game's log.
TEST_F(JourneyTest, AGameWithoutItsHoldPointEndsAtTheStartLimit) {
    ASSERT_TRUE(startServer({QStringLiteral("--route"), QStringLiteral("tunnel")}));
    JourneyLauncher& ann = start("ann", queueOptions("casual"), testSwitch("TQT_TEST_NO_HOLD"));
    start("bo", queueOptions("casual"));
    ASSERT_TRUE(waitFor(ann, QStringLiteral("Reporting the result (error)"), GAME_SECONDS))
        << everything();
    SCOPED_TRACE(everything());
    const QString log = ann.log();
    const qsizetype limit =
        log.indexOf(QStringLiteral("match: The game did not start the match within 60 s."));
    ASSERT_GE(limit, 0);
    // The controller's next line (the page repeats its lines in between).
    const qsizetype after = log.indexOf(QStringLiteral("match: "), limit + 1);
    const QString next = log.mid(after).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(next.contains(QStringLiteral("What the game did meanwhile is in ")) &&
                next.endsWith(QStringLiteral("game.log")))
        << next.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("status ready")));
    EXPECT_TRUE(
        waitUntil([&] { return server.recorded().contains(QStringLiteral("recorded: match m1 ")); },
                  GAME_SECONDS * 1000));
}

// A game that refuses the start: the match ends at once as outcome "error" and the game is
// parked back to "ready".
TEST_F(JourneyTest, ARefusedStartEndsTheMatchAndParksTheGame) {
    ASSERT_TRUE(startServer({QStringLiteral("--route"), QStringLiteral("tunnel")}));
    JourneyLauncher& ann =
        start("ann", queueOptions("casual"), testSwitch("TQT_TEST_REFUSE_START"));
    start("bo", queueOptions("casual"));
    ASSERT_TRUE(waitFor(ann, QStringLiteral("Reporting the result (error)"), GAME_SECONDS))
        << everything();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString log = ann.log();
            return log.indexOf(QStringLiteral("status ready"),
                               log.indexOf(QStringLiteral("Reporting the result (error)"))) >= 0;
        },
        GAME_SECONDS * 1000))
        << everything();
    SCOPED_TRACE(everything());
    const QString log = ann.log();
    const qsizetype refused = log.indexOf(QStringLiteral("status error bad command mode quorl"));
    const qsizetype reported = log.indexOf(QStringLiteral("Reporting the result (error)"));
    const qsizetype parked = log.indexOf(QStringLiteral("cmd park"), reported);
    ASSERT_GE(refused, 0);
    EXPECT_LT(refused, reported);
    EXPECT_GE(parked, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("did not start the match within")));
    EXPECT_FALSE(log.contains(QStringLiteral("status in_match")));
}

} // namespace
