// King-of-the-hill lobbies of the stand-in server, played by real clients: the king, the line,
// the spectators of each match, the rating of each win and the respect leaderboard.
#include "tests/launcher/rodado/server_client_fixture.h"

#include <QJsonArray>

#include <functional>
#include <memory>

#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_stats.h"

namespace {

using Transport = StandInServer::Transport;

// Each test signs its players in through player(), then drives the lobby with ready(), report()
// and rate(), which only send and return at once. The effect has to be awaited, mostly with
// lobbyWhen(), before a test may rely on it; member() then picks one person out of the lobby that
// came back.
class KingOfTheHillTest : public ServerClientTest {
protected:
    // A signed-in client of its own.
    SecondClient& player(const QString& name) {
        m_server->addAccount(name, QStringLiteral("pass-") + name);
        // The vector holds pointers, so its growth moves those and not the clients: the reference
        // a test keeps for Ann stays valid when Ben, Cid and Dee are added.
        auto& added = *m_players.emplace_back(std::make_unique<SecondClient>());
        added.client.connectTo(m_server->address(), QString());
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The login waits for this first state, and the caller gets the client
        // even if a step failed.
        EXPECT_TRUE(waitUntil([&] { return added.client.state() == ServerClient::Rodado; }));
        added.client.login(name, QStringLiteral("pass-") + name);
        EXPECT_TRUE(waitUntil([&] { return added.client.state() == ServerClient::LoggedIn; }));
        return added;
    }

    // Waits for a lobby message that satisfies the test and returns its lobby.
    static protocol::LobbyInfo
    lobbyWhen(const SecondClient& who, const std::function<bool(const protocol::LobbyInfo&)>& ok) {
        // Overwritten at each poll, so the condition judges the newest lobby message and not the
        // history. A state that is quickly replaced can be missed: wait for one that lasts until
        // somebody acts. After a timeout the caller gets the last lobby seen, with the failure
        // recorded.
        protocol::LobbyInfo seen;
        EXPECT_TRUE(waitUntil([&] {
            seen = protocol::fromJson<protocol::Lobby>(who.last(QStringLiteral("lobby"))).lobby;
            return ok(seen);
        }));
        return seen;
    }

    // Ann hosts a king-of-the-hill lobby, Ben joins to play and Cid to watch; returns its code.
    static QString openHill(SecondClient& ann, SecondClient& ben, SecondClient& cid) {
        protocol::LobbyCreate create;
        create.name = QStringLiteral("hill");
        create.game = QStringLiteral("tqb");
        create.mode = QStringLiteral("vs");
        create.rounds = 5;
        create.koth = true;
        ann.client.send(protocol::toJson(create));
        protocol::LobbyJoin join;
        // The server gives out the id, so nobody can join before Ann's first lobby message has
        // come; the empty id stands for the time until then.
        join.lobby =
            lobbyWhen(ann, [](const protocol::LobbyInfo& lobby) { return !lobby.id.isEmpty(); }).id;
        ben.client.send(protocol::toJson(join));
        // The same request serves both: Ben's was already turned into JSON without the flag, so
        // only Cid joins as a spectator.
        join.spectate = true;
        cid.client.send(protocol::toJson(join));
        // Joins come over separate connections. Waiting until Ann sees all three means that Ben is
        // in the lobby before a test sends his ready.
        lobbyWhen(ann, [](const protocol::LobbyInfo& room) { return room.members.size() == 3; });
        return join.lobby;
    }

    // An unknown name records a failure and gives a default member, so the checks after it still
    // run, but on values that mean nothing.
    static protocol::LobbyMember member(const protocol::LobbyInfo& lobby, const QString& name) {
        for (const protocol::LobbyMember& entry : lobby.members) {
            if (entry.name == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no member " << name.toStdString();
        return {};
    }

    static void ready(SecondClient& who) {
        protocol::LobbyReady request;
        request.ready = true;
        who.client.send(protocol::toJson(request));
    }

    // The winner is a side number, not a person: Ben is side 2 in the first match and side 1 in
    // the second. The rounds follow from it, so winner 2 is sent as 0 to 2. Both players have to
    // report the same result for the match to end as agreed.
    static void report(SecondClient& who, const QString& match, int winner) {
        protocol::Result result;
        result.match = match;
        result.winner = winner;
        result.p1Rounds = winner == 1 ? 2 : 0;
        result.p2Rounds = winner == 2 ? 2 : 0;
        who.client.send(protocol::toJson(result));
    }

    // The score goes out unchecked, which lets the refusal cases send 0 and 11.
    static void rate(SecondClient& who, const QString& match, int score) {
        who.client.send(protocol::toJson(protocol::LobbyRate{match, score}));
    }

    // Owns the clients, so the references from player() hold until the fixture is destroyed.
    std::vector<std::unique_ptr<SecondClient>> m_players;
};

bool inMatch(const protocol::LobbyInfo& lobby) {
    return lobby.state == QLatin1String("in_match");
}

// Two matches in one lobby, each building on the state the one before left: king, streak, line and
// the open rating. Ben's respect adds up over both, 7 and 3 for the first win and 9 for the
// second, which makes the 19 checked at the end.
TEST_F(KingOfTheHillTest, TheWinnerStaysOnTheLoserQueuesAndSpectatorsWatchAndRate) {
    startServer(Transport::Plain);
    SecondClient& ann = player(QStringLiteral("ann"));
    SecondClient& ben = player(QStringLiteral("ben"));
    SecondClient& cid = player(QStringLiteral("cid"));
    SecondClient& dee = player(QStringLiteral("dee"));

    protocol::LobbyJoin join;
    join.lobby = openHill(ann, ben, cid);
    // Needs no wait, since openHill() returned only after Ann had the lobby with three members.
    auto lobby = protocol::fromJson<protocol::Lobby>(ann.last(QStringLiteral("lobby"))).lobby;
    EXPECT_TRUE(lobby.koth);
    EXPECT_EQ(lobby.king, QStringLiteral("ann"));
    EXPECT_EQ(lobby.state, QStringLiteral("open"));
    EXPECT_FALSE(lobby.rating.has_value());
    EXPECT_FALSE(member(lobby, QStringLiteral("ben")).spectator);
    // Line places count from 1, and 0 means not waiting. The spectator flag tells the two zeros
    // apart: Ben is about to play, Cid only watches. Somebody waiting for a turn is a spectator
    // with a place of 1 or more, as Dee is later.
    EXPECT_EQ(member(lobby, QStringLiteral("ben")).line, 0);
    EXPECT_TRUE(member(lobby, QStringLiteral("cid")).spectator);
    EXPECT_EQ(member(lobby, QStringLiteral("cid")).line, 0);

    // Match 1: the king plays side 1; the spectator is told what to watch and gets the feed.
    ready(ann);
    ready(ben);
    lobby = lobbyWhen(cid, inMatch);
    // Read without a wait of its own, so this relies on the server sending Cid the spectate
    // message no later than the lobby that says in_match.
    const auto watch1 =
        protocol::fromJson<protocol::Spectate>(cid.last(QStringLiteral("spectate")));
    const QString match1 = watch1.match;
    EXPECT_EQ(
        protocol::fromJson<protocol::MatchFound>(ann.last(QStringLiteral("match_found"))).match,
        match1);
    EXPECT_EQ(watch1.p1Name, QStringLiteral("ann"));
    EXPECT_EQ(watch1.p2Name, QStringLiteral("ben"));
    EXPECT_EQ(watch1.game, QStringLiteral("tqb"));
    EXPECT_EQ(watch1.mode, QStringLiteral("vs"));
    EXPECT_EQ(watch1.rounds, 5);
    ann.client.send(protocol::toJson(protocol::Feed{match1, QStringLiteral("AQID")}));
    ASSERT_TRUE(waitUntil([&] { return !cid.last(QStringLiteral("spectate_feed")).isEmpty(); }));
    EXPECT_EQ(cid.last(QStringLiteral("spectate_feed")).value(QStringLiteral("data")).toString(),
              QStringLiteral("AQID"));
    // Checked after Cid has his copy: by then the server has passed the feed on, so an empty
    // result for Ben carries some weight.
    EXPECT_TRUE(ben.last(QStringLiteral("spectate_feed")).isEmpty());

    // A player who joins during the match waits in the line; the list shows the match.
    dee.client.send(protocol::toJson(join));
    lobby =
        lobbyWhen(ann, [](const protocol::LobbyInfo& room) { return room.members.size() == 4; });
    EXPECT_TRUE(member(lobby, QStringLiteral("dee")).spectator);
    EXPECT_EQ(member(lobby, QStringLiteral("dee")).line, 1);
    dee.client.send(protocol::toJson(protocol::LobbyList{QStringLiteral("tqb")}));
    ASSERT_TRUE(waitUntil([&] { return !dee.last(QStringLiteral("lobbies")).isEmpty(); }));
    const auto listed = protocol::fromJson<protocol::Lobbies>(dee.last(QStringLiteral("lobbies")));
    ASSERT_EQ(listed.lobbies.size(), 1);
    EXPECT_TRUE(listed.lobbies[0].koth);
    EXPECT_EQ(listed.lobbies[0].state, QStringLiteral("in_match"));
    // Two spectators are in the lobby by now, but only Dee is counted, because Cid has no place in
    // the line.
    EXPECT_EQ(listed.lobbies[0].inLine, 1);

    // Ben wins: he is king, Ann goes to the back of the line and Dee is called up.
    report(ann, match1, 2);
    report(ben, match1, 2);
    lobby = lobbyWhen(cid, [](const protocol::LobbyInfo& room) {
        return !inMatch(room) && room.king == QLatin1String("ben");
    });
    EXPECT_EQ(lobby.state, QStringLiteral("open"));
    // The win that takes the hill already counts, so a new king starts at 1 and Ben's next win
    // makes it 2. A king who got the hill because the other left starts at 0, as the test below
    // shows.
    EXPECT_EQ(lobby.streak, 1);
    EXPECT_FALSE(member(lobby, QStringLiteral("dee")).spectator);
    EXPECT_EQ(member(lobby, QStringLiteral("dee")).line, 0);
    EXPECT_TRUE(member(lobby, QStringLiteral("ann")).spectator);
    // Dee was alone in the line, so calling her up empties it, and the back of the line is place
    // 1.
    EXPECT_EQ(member(lobby, QStringLiteral("ann")).line, 1);
    EXPECT_EQ(
        protocol::fromJson<protocol::SpectateEnd>(cid.last(QStringLiteral("spectate_end"))).status,
        QStringLiteral("agreed"));
    ASSERT_TRUE(lobby.rating.has_value());
    EXPECT_EQ(lobby.rating->match, match1);
    EXPECT_EQ(lobby.rating->winner, QStringLiteral("ben"));
    EXPECT_EQ(lobby.rating->seconds, 30);
    // The raters are those who watched the match that just ended. Dee is among them although she
    // has been called up to play the next one; Ann and Ben played and are not.
    EXPECT_EQ(lobby.rating->raters, (QStringList{QStringLiteral("cid"), QStringLiteral("dee")}));
    EXPECT_TRUE(lobby.rating->rated.isEmpty());

    // Both ready, but the next match waits until every rater has rated.
    ready(ben);
    ready(dee);
    rate(cid, match1, 7);
    ASSERT_TRUE(waitUntil([&] { return !cid.last(QStringLiteral("lobby_rated")).isEmpty(); }));
    const auto rated =
        protocol::fromJson<protocol::LobbyRated>(cid.last(QStringLiteral("lobby_rated")));
    EXPECT_EQ(rated.score, 7);
    EXPECT_EQ(rated.winner, QStringLiteral("ben"));
    // One of two raters is done and both players have been ready since before the first rating, so
    // only Dee's missing score holds the match back. Her rating then starts it without another
    // ready.
    lobby = lobbyWhen(ben, [](const protocol::LobbyInfo& room) {
        return room.rating && room.rating->rated.size() == 1;
    });
    EXPECT_FALSE(inMatch(lobby));
    EXPECT_EQ(lobby.rating->rated, QStringList{QStringLiteral("cid")});
    EXPECT_EQ(member(lobby, QStringLiteral("ben")).respect, 7);
    rate(dee, match1, 3);

    // Match 2: king Ben against Dee, watched by Cid and by Ann from the line. Ben wins again.
    lobby = lobbyWhen(ann, inMatch);
    EXPECT_FALSE(lobby.rating.has_value());
    const auto watch2 =
        protocol::fromJson<protocol::Spectate>(ann.last(QStringLiteral("spectate")));
    EXPECT_NE(watch2.match, match1);
    EXPECT_EQ(watch2.p1Name, QStringLiteral("ben"));
    EXPECT_EQ(watch2.p2Name, QStringLiteral("dee"));
    // What Ann has received says nothing about Cid's connection, and Cid still holds the message
    // of the first match. Only the match id shows that the new one has arrived.
    ASSERT_TRUE(waitUntil([&] {
        return protocol::fromJson<protocol::Spectate>(cid.last(QStringLiteral("spectate"))).match ==
               watch2.match;
    }));
    report(ben, watch2.match, 1);
    report(dee, watch2.match, 1);
    lobby = lobbyWhen(ann, [](const protocol::LobbyInfo& room) { return room.streak == 2; });
    EXPECT_EQ(lobby.king, QStringLiteral("ben"));
    EXPECT_FALSE(inMatch(lobby));
    EXPECT_FALSE(member(lobby, QStringLiteral("ann")).spectator);
    EXPECT_EQ(member(lobby, QStringLiteral("dee")).line, 1);
    ASSERT_TRUE(lobby.rating.has_value());
    // Ann rates this time because she watched from the line, even though the same result has just
    // called her up.
    EXPECT_EQ(lobby.rating->raters, (QStringList{QStringLiteral("ann"), QStringLiteral("cid")}));

    // Refused ratings, each answered with an error and without a change.
    struct Refusal {
        SecondClient* who;
        QString match;
        int score;
        const char* code;
    };
    // Has to be counted before the refusals start, or Cid's second rating would not be a repeat.
    // The total is 7 + 3 + 9 = 19.
    rate(cid, watch2.match, 9);
    ASSERT_TRUE(waitUntil([&] { return m_server->respectOf(QStringLiteral("ben")) == 19; }));
    const Refusal refusals[] = {
        {&ben, watch2.match, 5, "not_rater"},     // a player of the match
        {&dee, watch2.match, 5, "not_rater"},     // the loser
        {&cid, watch2.match, 5, "already_rated"}, // a second rating
        {&ann, watch2.match, 0, "bad_score"},     {&ann, watch2.match, 11, "bad_score"},
        {&ann, match1, 5, "no_rating"}, // a match that is no longer rated
    };
    for (const Refusal& refusal : refusals) {
        // Only messages after this mark count. Ann is refused three times in a row, twice with the
        // same code, so her earlier error would otherwise pass for the answer to the next request.
        const qsizetype before = refusal.who->messages.size();
        rate(*refusal.who, refusal.match, refusal.score);
        ASSERT_TRUE(waitUntil([&] {
            return refusal.who->messages.size() > before &&
                   !lastOf(refusal.who->messages.mid(before), QStringLiteral("error")).isEmpty();
        })) << refusal.code;
        const QJsonObject error =
            lastOf(refusal.who->messages.mid(before), QStringLiteral("error"));
        EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QLatin1String(refusal.code));
        EXPECT_EQ(error.value(QStringLiteral("re")).toString(), QStringLiteral("lobby_rate"));
    }
    EXPECT_EQ(m_server->respectOf(QStringLiteral("ben")), 19);

    // The respect leaderboard puts Ben first, with his points where the page reads them.
    protocol::LeaderboardRequest board{QStringLiteral("tqb"), QStringLiteral("vs")};
    board.by = QStringLiteral("respect");
    ann.client.send(protocol::toJson(board));
    ASSERT_TRUE(waitUntil([&] { return !ann.last(QStringLiteral("leaderboard")).isEmpty(); }));
    const auto rows =
        protocol::fromJson<protocol::Leaderboard>(ann.last(QStringLiteral("leaderboard")));
    EXPECT_EQ(rows.by, QStringLiteral("respect"));
    ASSERT_FALSE(rows.rows.isEmpty());
    EXPECT_EQ(rows.rows[0].name, QStringLiteral("ben"));
    EXPECT_EQ(rows.rows[0].respect, 19);
    // One for each accepted rating: Cid's 7, Dee's 3 and Cid's 9. The refused ones add nothing,
    // and respect is their sum, not an average.
    EXPECT_EQ(rows.rows[0].ratings, 3);
    EXPECT_EQ(rows.me.respect, 0);
}

// A player who leaves during the match ends it: the other is told, the lobby opens again and the
// player who stays holds the hill.
TEST_F(KingOfTheHillTest, LeavingDuringTheMatchEndsItForEveryone) {
    startServer(Transport::Plain);
    SecondClient& ann = player(QStringLiteral("ann"));
    SecondClient& ben = player(QStringLiteral("ben"));
    SecondClient& cid = player(QStringLiteral("cid"));
    openHill(ann, ben, cid);
    ready(ann);
    ready(ben);
    lobbyWhen(cid, inMatch);
    const QString match =
        cid.last(QStringLiteral("spectate")).value(QStringLiteral("match")).toString();

    ann.client.send(protocol::toJson(protocol::LobbyLeave{}));
    // Two members are left, Ben and Cid. Ann was king and so played side 1, which is the side the
    // result names as having left.
    const auto lobby = lobbyWhen(ben, [](const protocol::LobbyInfo& room) {
        return !inMatch(room) && room.members.size() == 2;
    });
    // The hill changes hands without a reported result, so there is no win to add to the streak
    // and none to rate.
    EXPECT_EQ(lobby.king, QStringLiteral("ben"));
    EXPECT_EQ(lobby.streak, 0);
    EXPECT_FALSE(lobby.rating.has_value());
    ASSERT_TRUE(waitUntil([&] { return !ben.last(QStringLiteral("match_result")).isEmpty(); }));
    const auto outcome =
        protocol::fromJson<protocol::MatchResult>(ben.last(QStringLiteral("match_result")));
    EXPECT_EQ(outcome.match, match);
    EXPECT_EQ(outcome.status, QStringLiteral("abandoned"));
    EXPECT_EQ(outcome.leftSide, 1);
    ASSERT_TRUE(waitUntil([&] { return !cid.last(QStringLiteral("spectate_end")).isEmpty(); }));
    EXPECT_EQ(cid.last(QStringLiteral("spectate_end")).value(QStringLiteral("status")).toString(),
              QStringLiteral("abandoned"));
}

} // namespace
