// Two players' controllers against the stand-in server, with fake runtimes that play their
// matches over the route the server chose.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include "launcher/games/game_process.h"
#include "launcher/rodado/match_route.h"
#include "tests/launcher/rodado/match_flow_fixture.h"

namespace {

// A missing key and a value that is not a string both give an empty string.
QString text(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toString();
}

// The key=value words of a parsed start line ("start\tkey=value\t...").
QString word(const QString& parsed, const QString& key) {
    for (const QString& part : parsed.split(QLatin1Char('\t'))) {
        // The equals sign is part of the match, so a key that is only the beginning of a longer
        // key doesn't hit. For "start\tside=1\tranked=1" and "side", the part "side=1" matches and
        // mid(5) returns "1".
        if (part.startsWith(key + QLatin1Char('='))) {
            return part.mid(key.size() + 1);
        }
    }
    return {};
}

QStringList startLines(const QStringList& commands) {
    QStringList starts;
    for (const QString& command : commands) {
        // The tab is part of the prefix, so only the whole word "start" counts. Order is kept:
        // starts[0] belongs to the first game.
        if (command.startsWith(QLatin1String("start\t"))) {
            starts.append(command);
        }
    }
    return starts;
}

// Pairs the route the server is told to use with the word the players must report for it. They
// differ for "direct", which is reported as "lan".
struct RouteCase {
    const char* route;
    const char* via;
};

// Combines the shared fixture with a route parameter, so each route gets its own SetUp, servers
// and players.
class MatchRouteTest : public MatchFlowTest, public ::testing::WithParamInterface<RouteCase> {};

} // namespace

// A ranked set of two games, from the search to the end of the series, over one route.
TEST_P(MatchRouteTest, RankedSetOfTwoGamesEndToEnd) {
    const RouteCase route = GetParam();
    m_server->setRoute(QString::fromLatin1(route.route));
    // Two wins end the series. Each runtime reports side 1 as the winner, so ann takes both games
    // and no third is needed.
    m_server->setSeriesWins(2);
    Player& ann = addPlayer(QStringLiteral("ann"));
    Player& bo = addPlayer(QStringLiteral("bo"));
    QString error;
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest(), &error)) << error.toStdString();
    // ann must be searching before bo joins: the checks below expect ann on side 1 and bo on side
    // 2.
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Searching; }));
    ASSERT_TRUE(bo.match->joinQueue(rankedRequest(), &error)) << error.toStdString();

    const auto seriesOver = [](const Player& player) {
        // The isEmpty check has to come first, because last() must not be called on an empty list.
        return !player.series.isEmpty() &&
               text(player.series.last(), "state") == QLatin1String("over");
    };
    // Both conditions are needed. The controllers also pass through Idle between the two games, so
    // Idle alone could end the wait after the first one. The limit of 60000 ms covers the whole
    // set.
    ASSERT_TRUE(waitUntil(
        [&] {
            return seriesOver(ann) && seriesOver(bo) &&
                   ann.match->phase() == MatchController::Idle &&
                   bo.match->phase() == MatchController::Idle;
        },
        60000))
        << ann.phaseTexts.join(QLatin1String(" | ")).toStdString() << "\n"
        << bo.phaseTexts.join(QLatin1String(" | ")).toStdString();

    for (const Player* player : {&ann, &bo}) {
        SCOPED_TRACE(player->name.toStdString());
        const Player& other = player == &ann ? bo : ann;
        // The search, one acceptance, and the second game found without one.
        EXPECT_EQ(sent(*player, QStringLiteral("queue_join")).size(), 1);
        EXPECT_EQ(sent(*player, QStringLiteral("match_accept")).size(), 1);
        // ASSERT rather than EXPECT, because the next lines index both entries.
        ASSERT_EQ(player->found.size(), 2);
        EXPECT_TRUE(player->found[0].value(QLatin1String("accept_required")).toBool());
        EXPECT_FALSE(text(player->found[1], "series").isEmpty());
        // Both games reached each side over the route.
        const QList<QJsonObject> reports = sent(*player, QStringLiteral("ping_report"));
        ASSERT_EQ(reports.size(), 2);
        for (const QJsonObject& report : reports) {
            EXPECT_TRUE(report.value(QLatin1String("ok")).toBool());
            EXPECT_EQ(text(report, "via"), QString::fromLatin1(route.via));
        }
        EXPECT_EQ(sent(*player, QStringLiteral("match_state")).size(), 2);
        // The game's state in words, the opponent named; never the raw status line.
        EXPECT_TRUE(player->gameStatus.contains(QStringLiteral("in a match against ") + other.name))
            << player->gameStatus.join(QLatin1String(" | ")).toStdString();
        EXPECT_TRUE(player->gameStatus.filter(QStringLiteral("in_match")).isEmpty());
        const QList<QJsonObject> results = sent(*player, QStringLiteral("result"));
        ASSERT_EQ(results.size(), 2);
        // Both players send the result by side, not from their own view, so the expected numbers
        // are the same for ann and bo.
        for (const QJsonObject& result : results) {
            EXPECT_EQ(result.value(QLatin1String("winner")).toInt(), 1);
            EXPECT_EQ(result.value(QLatin1String("p1_rounds")).toInt(), 2);
            EXPECT_EQ(result.value(QLatin1String("p2_rounds")).toInt(), 1);
        }
        ASSERT_EQ(player->finished.size(), 2);
        const bool first = player == &ann;
        // Here the result is turned to the player's view: winner=1 with rounds 2 and 1 is a won
        // "2-1" for ann and a lost "1-2" for bo.
        EXPECT_EQ(player->finished[0].value(QLatin1String("you_won")).toBool(), first);
        EXPECT_EQ(text(player->finished[0], "score"), first ? QStringLiteral("2-1") : "1-2");
        EXPECT_EQ(text(player->finished[0], "opponent"), other.name);
        // Between the games the ranked series readied the player by itself.
        const QList<QJsonObject> ready = sent(*player, QStringLiteral("series_ready"));
        // Once, or again when the other player's ready crossed it (the server takes both).
        ASSERT_GE(ready.size(), 1);
        EXPECT_TRUE(ready[0].value(QLatin1String("ready")).toBool());
        EXPECT_EQ(text(ready[0], "choice"), QStringLiteral("rematch"));
        // The first series message comes after game one, with the set still open; the last one
        // closes it and names the winner.
        EXPECT_EQ(text(player->series.first(), "state"), QStringLiteral("between"));
        EXPECT_EQ(text(player->series.last(), "winner"), QStringLiteral("ann"));

        // One runtime played both games: two start lines, each game parked after its result.
        const QStringList commands = runtimeCommands(*player);
        const QStringList starts = startLines(commands);
        ASSERT_EQ(starts.size(), 2) << commands.join(QLatin1String(" / ")).toStdString();
        EXPECT_EQ(commands.filter(QStringLiteral("park")).size(), 2);
        // The runtime must use the port given to the controller through setGamePort, since the
        // opponent's direct route leads there.
        EXPECT_EQ(word(starts[0], QStringLiteral("local_port")), QString::number(player->gamePort));
        EXPECT_EQ(word(starts[0], QStringLiteral("ranked")), QStringLiteral("1"));
        EXPECT_EQ(word(starts[0], QStringLiteral("side")), first ? "1" : "2");
        const QString remote = word(starts[0], QStringLiteral("remote"));
        // The remote address shows which route was taken. On the direct route the runtime talks
        // straight to the other player's game port.
        if (QLatin1String(route.route) == QLatin1String("direct")) {
            EXPECT_EQ(remote, QStringLiteral("127.0.0.1:%1").arg(other.gamePort));
        } else if (QLatin1String(route.route) == QLatin1String("relay")) {
            EXPECT_EQ(remote, QStringLiteral("127.0.0.1:%1").arg(m_udp->port()));
        } else {
            // On the tunnel route the runtime gets a loopback address whose port is not the
            // opponent's. The exact port isn't known to the test, so the log line serves as
            // further evidence.
            EXPECT_TRUE(remote.startsWith(QLatin1String("127.0.0.1:")));
            EXPECT_NE(remote, QStringLiteral("127.0.0.1:%1").arg(other.gamePort));
            EXPECT_TRUE(player->logged(QStringLiteral("Through the server's connection: ")));
        }
        // The runtimes' own datagrams crossed the route in both games.
        QFile netplay(sessionFile(*player, QStringLiteral("netplay.txt")));
        // This works after the match because the idle controller still has its runtime; without
        // one, sessionFile would return an empty name and the open would fail.
        ASSERT_TRUE(netplay.open(QIODevice::ReadOnly));
        const QStringList games =
            QString::fromLatin1(netplay.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(games.size(), 2);
        for (const QString& game : games) {
            // The spaces around the zero make it match the whole number, so a count such as 10
            // doesn't trip the check.
            EXPECT_FALSE(game.contains(QLatin1String(" received 0 "))) << game.toStdString();
            // The side in this line is the opponent's: ann was started with side=1 and expects
            // side=2 here, bo the reverse.
            EXPECT_TRUE(game.contains(QStringLiteral("side=%1").arg(first ? 2 : 1)))
                << game.toStdString();
        }
        // The phases of a game, twice.
        QList<MatchController::Phase> game{MatchController::Connecting, MatchController::Starting,
                                           MatchController::Playing,    MatchController::Reporting,
                                           MatchController::Finishing,  MatchController::Idle};
        QList<MatchController::Phase> seen;
        for (MatchController::Phase phase : player->phases) {
            // phaseChanged also carries a text and can repeat a phase, so repeats in a row count
            // once: Searching, Searching, Found becomes Searching, Found. The same phase later in
            // the list is kept.
            if (seen.isEmpty() || seen.last() != phase) {
                seen.append(phase);
            }
        }
        // Searching and Found appear once, because the second game goes from Idle straight to
        // Connecting. That makes 2 + 6 + 6 = 14 phases.
        QList<MatchController::Phase> expected{MatchController::Searching, MatchController::Found};
        expected += game;
        expected += game;
        EXPECT_EQ(seen, expected) << player->phaseTexts.join(QLatin1String(" | ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, MatchRouteTest,
                         ::testing::Values(RouteCase{"direct", "lan"}, RouteCase{"relay", "relay"},
                                           RouteCase{"tunnel", "tunnel"}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                             // The route becomes the last part of the test's name, so it must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.route);
                         });

// A result that is ready while the player is signed out waits for the next sign-in.
TEST_F(MatchFlowTest, AResultReadyWhileSignedOutIsSentAtTheNextSignIn) {
    m_server->setRoute(QStringLiteral("direct"));
    Player& ann = addPlayer(QStringLiteral("ann"));
    Player& bo = addPlayer(QStringLiteral("bo"));
    // Set before either player joins, so that the runtimes started for the match inherit it. The
    // game has to be still running when bo signs out below.
    qputenv("FAKE_RUNTIME_MATCH_MS", "1500");
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest()));
    ASSERT_TRUE(bo.match->joinQueue(rankedRequest()));
    ASSERT_TRUE(waitUntil([&] { return bo.match->phase() == MatchController::Playing; }, 20000));
    bo.client->logout();
    // Signing out leads back to the state a client has before login, so this wait makes sure bo is
    // signed out before the result comes.
    ASSERT_TRUE(waitUntil([&] { return bo.client->state() == ServerClient::Rodado; }));
    // The runtime's result is kept; the match still ends on this side.
    ASSERT_TRUE(waitUntil([&] { return bo.match->phase() == MatchController::Reporting; }, 20000));
    // Checked here and again at Idle, so that neither the reporting step nor the end of the match
    // may send the result while bo is signed out.
    EXPECT_TRUE(sent(bo, QStringLiteral("result")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return bo.match->phase() == MatchController::Idle; }, 20000));
    EXPECT_TRUE(sent(bo, QStringLiteral("result")).isEmpty());

    // The same password addPlayer registered: "pass-" and the name.
    bo.client->login(QStringLiteral("bo"), QStringLiteral("pass-bo"));
    ASSERT_TRUE(waitUntil([&] { return sent(bo, QStringLiteral("result")).size() == 1; }));
    const QJsonObject result = sent(bo, QStringLiteral("result")).first();
    EXPECT_EQ(result.value(QLatin1String("winner")).toInt(), 1);
    // Ties the stored result to the match both players were in, by comparing it with the id ann
    // was given when the match was found.
    EXPECT_EQ(text(result, "match"), text(ann.found.first(), "match"));
    EXPECT_TRUE(
        bo.logged(QStringLiteral("Sent the stored result of match %1").arg(text(result, "match"))));
    // Both results are in: the server closes the match for both players.
    EXPECT_TRUE(waitUntil([&] { return !ann.series.isEmpty() && !bo.series.isEmpty(); }));
    // TearDown unsets this too, which covers the case where a failed ASSERT above leaves the test
    // early.
    qunsetenv("FAKE_RUNTIME_MATCH_MS");
}

// The server puts both players back into the queue: searching again, with a hello at once.
TEST_F(MatchFlowTest, ARequeuedCancelSearchesAgainWithAHelloAtOnce) {
    m_server->setRoute(QStringLiteral("direct"));
    m_server->setHandler(
        QStringLiteral("ping_report"), [](StandInPeer* peer, const QJsonObject& report) {
            peer->send({{QStringLiteral("type"), QStringLiteral("match_cancelled")},
                        {QStringLiteral("match"), text(report, "match")},
                        {QStringLiteral("reason"), QStringLiteral("peer_left")},
                        {QStringLiteral("requeued"), true}});
            return true;
        });
    Player& ann = addPlayer(QStringLiteral("ann"));
    Player& bo = addPlayer(QStringLiteral("bo"));
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest()));
    ASSERT_TRUE(bo.match->joinQueue(rankedRequest()));
    int hellos = 0;
    QElapsedTimer clock;
    QObject::connect(ann.match.get(), &MatchController::matchCancelled, ann.match.get(), [&] {
        // The count is taken inside the signal, so only hellos that arrive after the cancel can
        // exceed it. The fixture's recorder was connected first, so ann.cancelled is already
        // filled when this runs.
        hellos = m_udp->hellosReceived();
        clock.start();
    });
    ASSERT_TRUE(waitUntil([&] { return !ann.cancelled.isEmpty(); }, 20000));
    EXPECT_EQ(ann.cancelled.first(), qMakePair(QStringLiteral("peer_left"), true));
    // The test makes no second joinQueue call; the requeued flag alone has to bring the controller
    // back to Searching.
    EXPECT_EQ(ann.match->phase(), MatchController::Searching);
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Back in the queue: the opponent left"));
    // A hello long before the next search tick.
    ASSERT_TRUE(waitUntil([&] { return m_udp->hellosReceived() > hellos; }, 2000));
    // Stricter than the 2000 ms wait above, so a hello that comes late fails here with the
    // measured time instead of as a plain timeout.
    EXPECT_LT(clock.elapsed(), 1000);
    // The cancel ends the match but not the route, which has to stay bound for the hellos and the
    // next match.
    EXPECT_TRUE(ann.match->route()->isBound());
    // The match's runtime stays open for the next match.
    ASSERT_NE(ann.match->matchRuntime(), nullptr);
    EXPECT_TRUE(ann.match->matchRuntime()->isRunning());
}
