// Each edition's runtime on its fixture game under two launchers and the stand-in server: a
// ranked set started through the adapter's start and played in rollback, a casual game and its
// rematch, and a third launcher watching a lobby match through the feed; one suite over a row
// of what each edition's game shows.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/journey/fixture_games.h"
#include "tests/journey/journey.h"

namespace {

using fixture_games::expectSameFight;
using fixture_games::states;
using fixture_games::words;

constexpr int SET_SECONDS = 400;
constexpr int GAME_SECONDS = 240;

struct Row {
    const JourneyGame* game;
    // What the adapter did in each game of a launcher's ranked fights (both players queue the
    // seventh fighter), and in its casual games.
    std::vector<const char*> played;
    std::vector<const char*> casual_played;
    // The meeting secret came from the server's pairing through the command file, out of the
    // launcher's log, and no datagram of the other game was dropped.
    bool checks_meeting;
    // What the result status and the server's acks say of the fighters.
    std::vector<const char*> result_words;
    std::vector<const char*> ack_words;
    // Nobody plays the pads, so the computer fights on the game's random numbers: each ranked
    // match's seed gives it another fight.
    bool ranked_fights_differ;
    const char* casual_mode;
    // The casual rematch's start line, where the game logs it; empty for none.
    const char* rematch_start;
    // Each game was parked back to the hold point and started there.
    bool parks_at_hold;
    // The rematch's seed is another: its fight differs from the first.
    bool rematch_fight_differs;
    // A race: the places of its last frame decide the reported winner.
    bool race;
    // The lobby players' picks: the fighters under their cursors.
    const char* lobby_set_up;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.game->program.toStdString();
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.game->program.toStdString();
}

class FixtureGameJourney : public JourneyTest, public ::testing::WithParamInterface<Row> {
protected:
    // Each fight lasts 10 s and ends on health; a race ends there at the latest.
    QProcessEnvironment shortFights() const { return fixture_games::shortFights(*GetParam().game); }
    JourneyLauncher& startWith(const char* name, const QStringList& options,
                               const QProcessEnvironment& env, bool pictures = true) {
        return start(name, options, env, pictures, *GetParam().game);
    }
};

// What the edition's adapter did in each game of a launcher's match: the start applied, the
// menus driven to the fight with the start's fighters, the setups compared alike.
void expectTheAdapterPlayed(const Row& row, const JourneyLauncher& launcher,
                            const std::vector<const char*>& lines) {
    const QString games = launcher.gameLogs();
    SCOPED_TRACE(launcher.name.toStdString());
    for (const char* line : lines) {
        EXPECT_TRUE(games.contains(QString::fromLatin1(line))) << line;
    }
    EXPECT_FALSE(games.contains(QStringLiteral("netplay: match setups differ")));
    EXPECT_FALSE(games.contains(QStringLiteral("DESYNC")));
    if (row.checks_meeting) {
        EXPECT_FALSE(games.contains(QStringLiteral("the meeting is not authenticated")));
        EXPECT_TRUE(launcher.log().contains(QStringLiteral(" secret=(hidden)")));
        EXPECT_FALSE(games.contains(QStringLiteral("netplay: dropped a datagram")))
            << lastLineWith(games, QStringLiteral("netplay: dropped a datagram")).toStdString();
    }
}

bool containsAll(const QString& text, const std::vector<const char*>& words) {
    for (const char* word : words) {
        if (!text.contains(QString::fromLatin1(word))) {
            return false;
        }
    }
    return true;
}

TEST_P(FixtureGameJourney, PlaysARankedSetOnItsFixtureGameAndTheServerRecordsItsResults) {
    const Row& row = GetParam();
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    const QStringList options = queueOptions("ranked", *row.game);
    JourneyLauncher& ann = startWith("ann", options, shortFights());
    JourneyLauncher& bo = startWith("bo", options, shortFights());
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
        EXPECT_TRUE(containsAll(mine, row.result_words)) << mine.toStdString();
        for (const char* player : {"ann", "bo"}) {
            const QString ack =
                lastLineWith(recorded, QStringLiteral("recorded: ack %1 %2 ").arg(match, player));
            EXPECT_TRUE(containsAll(ack, row.ack_words)) << ack.toStdString();
        }
        EXPECT_EQ(mine.section(QStringLiteral("status "), 1).toStdString(),
                  lastLineWith(bo.log(), QStringLiteral(" match=") + match)
                      .section(QStringLiteral("status "), 1)
                      .toStdString());
    }
    for (const JourneyLauncher* launcher : {&ann, &bo}) {
        expectTheAdapterPlayed(row, *launcher, row.played);
    }
    EXPECT_TRUE(lastLineWith(recorded, QStringLiteral("recorded: series"))
                    .contains(QStringLiteral(" over won winner=")));
    if (row.ranked_fights_differ) {
        EXPECT_NE(states(ann.netLogOf(matches[0])).value(300).toStdString(),
                  states(ann.netLogOf(matches[1])).value(300).toStdString());
    }
}

// The launcher's rematch is a new start from the hold point (the adapter's own rematch is shown
// under the link in the editions' tests).
TEST_P(FixtureGameJourney, PlaysACasualGameAndARematchBothAccept) {
    const Row& row = GetParam();
    ASSERT_TRUE(startServer(words({"--route", "tunnel", "--casual-series"})));
    const QStringList options = queueOptions("casual", *row.game, row.casual_mode)
                                << QStringLiteral("--rematches") << QStringLiteral("1");
    JourneyLauncher& ann = startWith("ann", options, shortFights());
    JourneyLauncher& bo = startWith("bo", options, shortFights());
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
        if (!row.race) {
            continue;
        }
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
        expectTheAdapterPlayed(row, *launcher, row.casual_played);
        if (row.parks_at_hold) {
            EXPECT_EQ(launcher->gameLogs().count(QStringLiteral("autopilot: hold\n")), 2);
        }
        if (*row.rematch_start != 0) {
            EXPECT_TRUE(launcher->gameLogs().contains(QString::fromLatin1(row.rematch_start)));
        }
    }
    if (row.rematch_fight_differs) {
        EXPECT_NE(states(ann.netLogOf(QStringLiteral("m1"))).value(300).toStdString(),
                  states(ann.netLogOf(QStringLiteral("m2"))).value(300).toStdString());
    }
}

// A lobby match between two of the edition's games, watched by a third launcher's from the
// spectator feed: the players pick in the game (each pad presses A on the select screen, and the
// pick reaches the other game), and the watcher runs the same fight frame by frame.
TEST_P(FixtureGameJourney, ALobbyMatchAndAThirdLauncherWatchingEveryFrame) {
    const Row& row = GetParam();
    ASSERT_TRUE(startServer(words({"--route", "tunnel"})));
    QProcessEnvironment picking = shortFights();
    picking.insert(row.game->program + QStringLiteral("_INPUT"), QStringLiteral("2:A"));
    JourneyLauncher& ann =
        startWith("ann", words({"--lobby", "host", "--lobby-name", "journey"}), picking, false);
    JourneyLauncher& bo =
        startWith("bo", words({"--lobby", "join", "--lobby-name", "journey"}), picking, false);
    JourneyLauncher& cy =
        startWith("cy", words({"--lobby", "watch", "--lobby-name", "journey"}), shortFights());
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
    // P1 took the fighter under its cursor, P2 the one under its own, and the watcher's game the
    // same.
    for (const JourneyLauncher* launcher : {&ann, &bo, &cy}) {
        EXPECT_TRUE(launcher->gameLogs().contains(QString::fromLatin1(row.lobby_set_up)))
            << launcher->name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FixtureGameJourney,
    ::testing::Values(
        Row{
            .game = &TQB_GAME,
            .played = {"link: round time 60 s, blood 3, death traps on", "autopilot: settle",
                       "autopilot: select", "dbg: game: fight set up, characters 7 vs 7, arena ",
                       "in sync with rollback"},
            .casual_played = {"link: round time 60 s, blood 3, death traps on", "autopilot: settle",
                              "autopilot: select",
                              "dbg: game: fight set up, characters 7 vs 7, arena ",
                              "in sync with rollback"},
            .checks_meeting = true,
            // Both picked b07 in one costume, so P2 plays in its other colours.
            .result_words = {" p1_char=7.0 p2_char=7.2 "},
            .ack_words = {"\"p1_char\":\"7.0\"", "\"p2_char\":\"7.2\""},
            .ranked_fights_differ = false,
            .casual_mode = "quorl",
            .rematch_start = "link: start quorl (b07 vs b07), match m2",
            .parks_at_hold = true,
            .rematch_fight_differs = true,
            .race = false,
            // The first slot and the eighth.
            .lobby_set_up = "dbg: game: fight set up, characters 1 vs 8, arena ",
        },
        // Edition B hooks none of its random functions: each match is seeded from the start.
        Row{
            .game = &TQKO_GAME,
            // ko07 is character 6.
            .played = {"link: start quorl (ko07 vs ko07)", "autopilot: settle", "autopilot: select",
                       "dbg: game: fight set up, characters 6 vs 6, arena ",
                       "in sync with rollback"},
            .casual_played = {"link: start quorl (ko07 vs ko07)", "autopilot: settle",
                              "autopilot: select",
                              "dbg: game: fight set up, characters 6 vs 6, arena ",
                              "in sync with rollback"},
            .checks_meeting = false,
            .result_words = {" p1_char=6.", " p2_char=6."},
            .ack_words = {"\"p1_char\":\"6.", "\"p2_char\":\"6."},
            .ranked_fights_differ = true,
            .casual_mode = "quorl",
            .rematch_start = "link: start quorl (ko07 vs ko07), match m2",
            .parks_at_hold = false,
            .rematch_fight_differs = false,
            .race = false,
            // The first slot (character 20) and the third (character 18).
            .lobby_set_up = "dbg: game: fight set up, characters 20 vs 18, arena ",
        },
        // The casual game is a kart race: the autopilot drives the kart select to the start's
        // karts and track, and the result's winner is the better of the two places.
        Row{
            .game = &TQN_GAME,
            .played = {"autopilot: settle", "dbg: game: fight set up, characters 7 vs 7, arena ",
                       "in sync with rollback"},
            .casual_played = {"autopilot: settle", "dbg: game: race set up, karts ",
                              "in sync with rollback"},
            .checks_meeting = false,
            .result_words = {" p1_char=7", " p2_char=7"},
            .ack_words = {"\"p1_char\":\"7", "\"p2_char\":\"7"},
            .ranked_fights_differ = false,
            .casual_mode = "motor",
            .rematch_start = "",
            .parks_at_hold = true,
            .rematch_fight_differs = false,
            .race = true,
            // The first slot and the eighth.
            .lobby_set_up = "dbg: game: fight set up, characters 1 vs 8, arena ",
        }),
    RowName);

} // namespace
