// The stand-in server's sets, series and records as the play pages read them, played by two
// real clients that answer the server the way the match controller does.
#include "tests/launcher/rodado/server_client_fixture.h"

#include <array>
#include <functional>

#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_stats.h"

namespace {

using Transport = StandInServer::Transport;

class StandInSeriesTest : public ServerClientTest {
protected:
    void SetUp() override {
        ServerClientTest::SetUp();
        startServer(Transport::Plain);
        // An account that never plays.
        m_server->addAccount(QStringLiteral("cy"), QStringLiteral("pass-cy"));
        for (int who = 0; who < 2; ++who) {
            const QString name = names[who];
            m_server->addAccount(name, QStringLiteral("pass-") + name);
            players[who].client.connectTo(m_server->address(), QString());
            ASSERT_TRUE(
                waitUntil([&] { return players[who].client.state() == ServerClient::Rodado; }));
            players[who].client.login(name, QStringLiteral("pass-") + name);
            ASSERT_TRUE(
                waitUntil([&] { return players[who].client.state() == ServerClient::LoggedIn; }));
        }
    }

    void send(int who, const QJsonObject& message) { players[who].client.send(message); }

    // Waits for the first message of the type after the `from`-th that satisfies `ok`.
    QJsonObject awaitMessage(int who, const QString& type, qsizetype& from,
                             const std::function<bool(const QJsonObject&)>& ok = {},
                             int ms = 10000) {
        QJsonObject found;
        const bool came = waitUntil(
            [&] {
                const QList<QJsonObject>& messages = players[who].messages;
                for (; from < messages.size(); ++from) {
                    if (messages[from].value(QLatin1String("type")).toString() == type &&
                        (!ok || ok(messages[from]))) {
                        found = messages[from++];
                        return true;
                    }
                }
                return false;
            },
            ms);
        EXPECT_TRUE(came) << names[who].toStdString() << " got no " << type.toStdString();
        return found;
    }

    void join(int who, bool ranked) {
        protocol::QueueJoin join;
        join.game = QStringLiteral("tqb");
        join.mode = QStringLiteral("quorl");
        join.ranked = ranked;
        send(who, protocol::toJson(join));
    }

    // Plays the match both were found: accepts when asked, the connection test, then the same
    // result from both, in which `winner` (0 or 1) wins. Returns the match_found each got.
    std::array<QJsonObject, 2> play(int winner) {
        std::array<QJsonObject, 2> found;
        for (int who = 0; who < 2; ++who) {
            found[who] = awaitMessage(who, QStringLiteral("match_found"), read[who]);
            if (found[who].value(QLatin1String("accept_required")).toBool()) {
                send(who, protocol::toJson(protocol::MatchAccept{text(found[who], "match")}));
            }
        }
        const QString match = text(found[0], "match");
        int winnerSide = 0;
        for (int who = 0; who < 2; ++who) {
            const auto peer = protocol::fromJson<protocol::MatchPeer>(
                awaitMessage(who, QStringLiteral("match_peer"), read[who]));
            winnerSide = who == winner ? peer.side : winnerSide;
            protocol::PingReport report;
            report.match = match;
            report.ok = true;
            report.via = QStringLiteral("tunnel");
            send(who, protocol::toJson(report));
        }
        for (int who = 0; who < 2; ++who) {
            awaitMessage(who, QStringLiteral("match_go"), read[who]);
            protocol::Result result;
            result.match = match;
            result.winner = winnerSide;
            result.p1Rounds = winnerSide == 1 ? 2 : 0;
            result.p2Rounds = winnerSide == 2 ? 2 : 0;
            send(who, protocol::toJson(result));
        }
        for (int who = 0; who < 2; ++who) {
            awaitMessage(who, QStringLiteral("match_result"), read[who]);
        }
        return found;
    }

    QJsonObject nextSeries(int who) {
        return awaitMessage(who, QStringLiteral("series"), read[who]);
    }

    protocol::Leaderboard leaderboard(int who, const QString& by) {
        protocol::LeaderboardRequest request{QStringLiteral("tqb"), QStringLiteral("quorl")};
        request.by = by;
        send(who, protocol::toJson(request));
        return protocol::fromJson<protocol::Leaderboard>(
            awaitMessage(who, QStringLiteral("leaderboard"), read[who]));
    }

    static QString text(const QJsonObject& object, const char* key) {
        return object.value(QLatin1String(key)).toString();
    }

    const QString names[2] = {QStringLiteral("ann"), QStringLiteral("bo")};
    SecondClient players[2];
    qsizetype read[2] = {0, 0};
};

// A ranked set goes to the first with three wins; its later games ask for no accept and name the
// opponent at once. The record then counts the set once, and the leaderboard lists the two
// ranked players by Elo with their set wins and leaves out the one who never played.
TEST_F(StandInSeriesTest, ARankedSetIsFirstToThreeAndCountsOnceOnTheRecordAndLeaderboard) {
    join(0, true);
    join(1, true);
    // Bo takes it: his name sorts after ann's, so a board in name order would show.
    const int winners[] = {1, 0, 1, 1};
    QJsonObject over;
    for (int game = 0; game < 4; ++game) {
        const auto found = play(winners[game]);
        if (game > 0) {
            EXPECT_FALSE(found[0].value(QLatin1String("accept_required")).toBool());
            EXPECT_EQ(found[0]
                          .value(QLatin1String("opponent"))
                          .toObject()
                          .value(QLatin1String("name"))
                          .toString(),
                      QStringLiteral("bo"));
        }
        const QJsonObject series = nextSeries(0);
        nextSeries(1);
        EXPECT_EQ(series.value(QLatin1String("need")).toInt(), 3);
        if (series.value(QLatin1String("state")).toString() == QLatin1String("over")) {
            over = series;
            break;
        }
        ASSERT_EQ(text(series, "state"), QStringLiteral("between")) << game;
        for (int who = 0; who < 2; ++who) {
            protocol::SeriesReady ready;
            ready.series = text(series, "series");
            ready.ready = true;
            ready.choice = QStringLiteral("rematch");
            send(who, protocol::toJson(ready));
        }
    }
    ASSERT_FALSE(over.isEmpty());
    EXPECT_EQ(text(over, "outcome"), QStringLiteral("won"));
    EXPECT_EQ(text(over, "winner"), QStringLiteral("bo"));
    EXPECT_EQ(over.value(QLatin1String("you")).toInt(), 1);
    EXPECT_EQ(over.value(QLatin1String("them")).toInt(), 3);
    EXPECT_EQ(over.value(QLatin1String("played")).toInt(), 4);

    const protocol::RankedStats ann = m_server->recordOf("ann", "tqb", "quorl").ranked;
    const protocol::RankedStats bo = m_server->recordOf("bo", "tqb", "quorl").ranked;
    EXPECT_EQ(std::make_tuple(bo.wins, bo.losses, bo.elo), std::make_tuple(1, 0, 1516));
    EXPECT_EQ(std::make_tuple(ann.wins, ann.losses, ann.elo), std::make_tuple(0, 1, 1484));

    const protocol::Leaderboard board = leaderboard(0, QStringLiteral("elo"));
    ASSERT_EQ(board.rows.size(), 2);
    EXPECT_EQ(board.total, 2);
    const protocol::LeaderboardRow& first = board.rows[0];
    const protocol::LeaderboardRow& second = board.rows[1];
    EXPECT_EQ(std::make_tuple(first.rank, first.name, first.title, first.elo, first.wins),
              std::make_tuple(1, QStringLiteral("bo"), QStringLiteral("Contender"), 1516, 1));
    EXPECT_EQ(std::make_tuple(second.rank, second.name, second.elo, second.losses),
              std::make_tuple(2, QStringLiteral("ann"), 1484, 1));
    EXPECT_EQ(board.me.rank, 2);
    EXPECT_EQ(board.me.title, QStringLiteral("Rookie"));
    // Nobody has Respect Points: that order lists no one, and gives no own place.
    const protocol::Leaderboard byRespect = leaderboard(0, QStringLiteral("respect"));
    EXPECT_TRUE(byRespect.rows.isEmpty());
    EXPECT_FALSE(
        lastOf(players[0].messages, QStringLiteral("leaderboard")).contains(QStringLiteral("me")));
}

// Leaving a ranked set between games loses it, with its Elo, and ends it for both.
TEST_F(StandInSeriesTest, LeavingARankedSetBetweenGamesForfeitsIt) {
    join(0, true);
    join(1, true);
    play(0);
    const QJsonObject between = nextSeries(1);
    protocol::SeriesReady leave;
    leave.series = text(between, "series");
    leave.ready = false;
    send(1, protocol::toJson(leave));
    nextSeries(0);
    const QJsonObject over = nextSeries(0);
    EXPECT_EQ(text(over, "state"), QStringLiteral("over"));
    EXPECT_EQ(text(over, "outcome"), QStringLiteral("forfeit"));
    EXPECT_EQ(text(over, "left"), QStringLiteral("bo"));
    EXPECT_EQ(text(over, "winner"), QStringLiteral("ann"));
    EXPECT_EQ(m_server->recordOf("bo", "tqb", "quorl").ranked.losses, 1);
    EXPECT_EQ(m_server->recordOf("bo", "tqb", "quorl").ranked.elo, 1484);
}

// A Plemo game counts as a game won and lost; a rematch question nobody answers ends the series
// when its time is up.
TEST_F(StandInSeriesTest, ACasualSeriesEndsWhenNobodyAsksForARematchInTime) {
    m_server->setCasualSeries(true);
    m_server->setChoiceSeconds(1);
    join(0, false);
    join(1, false);
    const auto found = play(1);
    EXPECT_TRUE(found[0].value(QLatin1String("accept_required")).toBool());
    const QJsonObject between = nextSeries(0);
    EXPECT_EQ(text(between, "state"), QStringLiteral("between"));
    EXPECT_EQ(between.value(QLatin1String("seconds_left")).toInt(), 1);
    const QJsonObject over = nextSeries(0);
    EXPECT_EQ(text(over, "state"), QStringLiteral("over"));
    EXPECT_EQ(text(over, "outcome"), QStringLiteral("timeout"));
    EXPECT_EQ(m_server->recordOf("bo", "tqb", "quorl").casual.wins, 1);
    EXPECT_EQ(m_server->recordOf("ann", "tqb", "quorl").casual.losses, 1);
    EXPECT_EQ(m_server->recordOf("ann", "tqb", "quorl").ranked.elo, 1500);
}

// A queue match not accepted in time is cancelled; the player who accepted is searching again
// and meets the other as soon as that one searches too.
TEST_F(StandInSeriesTest, AMatchNotAcceptedInTimeRequeuesWhoAccepted) {
    m_server->setAcceptSeconds(1);
    join(0, false);
    join(1, false);
    const QJsonObject found = awaitMessage(0, QStringLiteral("match_found"), read[0]);
    send(0, protocol::toJson(protocol::MatchAccept{text(found, "match")}));
    std::array<QJsonObject, 2> cancelled;
    for (int who = 0; who < 2; ++who) {
        cancelled[who] = awaitMessage(who, QStringLiteral("match_cancelled"), read[who]);
        EXPECT_EQ(text(cancelled[who], "reason"), QStringLiteral("accept_timeout"));
        EXPECT_EQ(text(cancelled[who], "match"), text(found, "match"));
    }
    EXPECT_TRUE(cancelled[0].value(QLatin1String("requeued")).toBool());
    EXPECT_FALSE(cancelled[1].value(QLatin1String("requeued")).toBool());
    join(1, false);
    const QJsonObject again = awaitMessage(0, QStringLiteral("match_found"), read[0]);
    EXPECT_NE(text(again, "match"), text(found, "match"));
}

// A lobby match counts as a Plemo game for both, and no rematch question follows it.
TEST_F(StandInSeriesTest, ALobbyGameCountsAsPlemoAndOpensNoSeries) {
    m_server->setCasualSeries(true);
    protocol::LobbyCreate create;
    create.name = QStringLiteral("evening");
    create.game = QStringLiteral("tqb");
    create.mode = QStringLiteral("quorl");
    send(0, protocol::toJson(create));
    protocol::LobbyJoin join;
    join.lobby =
        protocol::fromJson<protocol::Lobby>(awaitMessage(0, QStringLiteral("lobby"), read[0]))
            .lobby.id;
    send(1, protocol::toJson(join));
    awaitMessage(1, QStringLiteral("lobby"), read[1]);
    protocol::LobbyReady ready;
    ready.ready = true;
    send(0, protocol::toJson(ready));
    send(1, protocol::toJson(ready));
    const auto found = play(0);
    EXPECT_FALSE(found[1].value(QLatin1String("accept_required")).toBool());
    // The lobby opens again once the match is decided: nothing came about a series before it.
    for (int who = 0; who < 2; ++who) {
        awaitMessage(who, QStringLiteral("lobby"), read[who], [](const QJsonObject& message) {
            return message.value(QLatin1String("lobby"))
                       .toObject()
                       .value(QLatin1String("state"))
                       .toString() == QLatin1String("open");
        });
        EXPECT_TRUE(lastOf(players[who].messages, QStringLiteral("series")).isEmpty());
    }
    EXPECT_EQ(m_server->recordOf("ann", "tqb", "quorl").casual.wins, 1);
    EXPECT_EQ(m_server->recordOf("bo", "tqb", "quorl").casual.losses, 1);
}

} // namespace
