/*
 * Pins down how the launcher's protocol structs turn into JSON and back. Builder tests compare
 * whole lines of text, so a renamed, added or dropped field shows at once. Reader tests feed
 * empty, partial and wrongly typed objects to fromJson() and expect listed defaults without losing
 * the readable fields beside them. The last test writes server messages and reads them back, which
 * ties both directions together.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"
#include "launcher/rodado/protocol_stats.h"

namespace {

using namespace protocol;

// QJsonObject keeps its keys sorted, so the text does not depend on the order in which toJson()
// inserts them. That is why the expected lines are in alphabetical order.
QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is not valid JSON gives an empty object, which the readers would turn into defaults,
// so a typo in a test message looks like missing fields.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(ProtocolBuilders, ExactLines) {
    QueueJoin join;
    join.game = QStringLiteral("tqb");
    join.mode = QStringLiteral("vs");
    join.ranked = true;
    join.region = QStringLiteral("eu");
    join.maxPing = 150;
    join.delay = 1;
    join.deathTraps = true;
    join.link = QStringLiteral("ethernet");
    // Copied before the round-trip time is set: the line expected for join has no server_rtt at
    // all, while the copy must carry it.
    QueueJoin joinWithRtt = join;
    joinWithRtt.serverRtt = 42;

    PingReport failed;
    failed.match = QStringLiteral("m1");
    // The failed report keeps its unset address and route, and its line leaves both out; rtt_ms is
    // still written, as 0.
    PingReport ok = failed;
    ok.ok = true;
    ok.rttMs = 31;
    ok.remote = QStringLiteral("10.0.0.2:7001");
    ok.via = QStringLiteral("lan");

    Result won;
    won.match = QStringLiteral("m1");
    won.winner = 2;
    won.p1Rounds = 1;
    won.p2Rounds = 2;
    // A match that was left has an outcome and an exit but no winner, and its line must not
    // contain winner or round fields with zeros.
    Result left;
    left.match = QStringLiteral("m1");
    left.outcome = QStringLiteral("left");
    left.exit = QStringLiteral("crash");
    // Larger than 2147483647, the highest signed 32-bit value, so the exit code needs a 64-bit
    // field to arrive unchanged.
    left.exitCode = 3221225477LL;

    LobbyCreate automated;
    automated.name = QStringLiteral("x");
    automated.rounds = 3;

    const struct {
        QJsonObject built;
        const char* line;
    } cases[] = {
        {toJson(Hello{}), R"({"client":"brux-launcher","features":["koth"],"os":"windows",)"
                          R"("proto":1,"type":"hello","version":"1.0.9"})"},
        {toJson(Ping{}), R"({"type":"ping"})"},
        {toJson(Auth{QStringLiteral("t0k")}), R"({"token":"t0k","type":"auth"})"},
        {toJson(join),
         R"({"character":"","death_traps":true,"delay":1,"game":"tqb","hide_always":false,)"
         R"("link":"ethernet","max_ping":150,"mode":"vs","ranked":true,"region":"eu",)"
         R"("relay":false,"strict":false,"type":"queue_join"})"},
        {toJson(failed), R"({"match":"m1","ok":false,"rtt_ms":0,"type":"ping_report"})"},
        {toJson(ok), R"({"match":"m1","ok":true,"remote":"10.0.0.2:7001","rtt_ms":31,)"
                     R"("type":"ping_report","via":"lan"})"},
        {toJson(won), R"({"match":"m1","p1_rounds":1,"p2_rounds":2,"type":"result","winner":2})"},
        {toJson(left), R"({"exit":"crash","exit_code":3221225477,"match":"m1","outcome":"left",)"
                       R"("type":"result"})"},
        {toJson(SeriesReady{QStringLiteral("s1"), false, {}}),
         R"({"ready":false,"series":"s1","type":"series_ready"})"},
        {toJson(SeriesReady{QStringLiteral("s1"), true, QStringLiteral("rematch")}),
         R"({"choice":"rematch","ready":true,"series":"s1","type":"series_ready"})"},
        {toJson(automated), R"({"character":"","death_traps":false,"game":"","mode":"","name":"x",)"
                            R"("password":"","region":"","rounds":3,"type":"lobby_create"})"},
        {toJson(LeaderboardRequest{QStringLiteral("tqb"), QStringLiteral("vs")}),
         R"({"by":"elo","game":"tqb","limit":100,"mode":"vs","type":"leaderboard"})"},
        {toJson(MatchState{QStringLiteral("m1")}),
         R"({"match":"m1","state":"in_match","type":"match_state"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.built), QString::fromUtf8(c.line));
    }
    // Compared as a JSON value, so the number 42 is required and the string "42" would fail.
    EXPECT_EQ(toJson(joinWithRtt).value(QStringLiteral("server_rtt")), QJsonValue(42));
}

TEST(ProtocolReaders, MissingFieldsReadAsListedDefaults) {
    // An empty object stands for a message without any of its fields, so what is read from it is
    // purely the defaults.
    const QJsonObject empty;
    const auto go = fromJson<MatchGo>(empty);
    EXPECT_EQ(go.rounds, 3);
    EXPECT_TRUE(go.deathTraps);
    EXPECT_EQ(go.seed, 0);
    EXPECT_EQ(go.match, QString());
    const auto spectate = fromJson<Spectate>(empty);
    EXPECT_EQ(spectate.rounds, 3);
    EXPECT_TRUE(spectate.deathTraps);
    EXPECT_EQ(fromJson<MatchPeer>(empty).punchTimeout, 10);
    // A missing nested object stays absent and is not filled with defaults, so a caller can tell
    // "not sent" from "sent empty".
    EXPECT_FALSE(fromJson<MatchPeer>(empty).opponent.has_value());
    EXPECT_EQ(fromJson<Welcome>(empty).udpPort, 7778);
    EXPECT_FALSE(fromJson<Welcome>(empty).update.has_value());
    EXPECT_EQ(fromJson<Leaderboard>(empty).by, QStringLiteral("elo"));
    EXPECT_EQ(fromJson<Pong>(empty).id, -2);

    EXPECT_FALSE(fromJson<Queued>(empty).pingWiden.has_value());
    // Here the object is present but empty, so it is read, and each of its own fields takes its
    // default.
    const auto widen = fromJson<Queued>(parse(R"({"ping_widen":{}})")).pingWiden;
    ASSERT_TRUE(widen.has_value());
    EXPECT_EQ(widen->after, 30.0);
    EXPECT_EQ(widen->every, 15.0);
    EXPECT_EQ(widen->step, 25);
    EXPECT_EQ(widen->cap, 250);

    const auto profile =
        fromJson<Profile>(parse(R"({"stats":{"tqb":{"vs":{"ranked":{"wins":4}}}}})"));
    // The record has wins but no rating: 4 is kept and the rating falls back to 1500. A game or
    // mode that is not in the statistics gives the same starting values.
    EXPECT_EQ(modeStats(profile.stats, QStringLiteral("tqb"), QStringLiteral("vs")).ranked.elo,
              1500);
    EXPECT_EQ(modeStats(profile.stats, QStringLiteral("tqb"), QStringLiteral("vs")).ranked.wins, 4);
    EXPECT_EQ(modeStats(profile.stats, QStringLiteral("tqn"), QStringLiteral("x")).ranked.elo,
              1500);
}

TEST(ProtocolReaders, WrongTypesReadAsDefaultsAndKeepTheRest) {
    // Each wrong value is judged alone, so the readable side, remote, seed and delay survive next
    // to it. The seed is 2^53 + 1, which would become ...992 if it passed through a double.
    const auto go = fromJson<MatchGo>(
        parse(R"({"match":5,"rounds":"5","death_traps":"no","side":2,"remote":"1.2.3.4:7001",)"
              R"("seed":9007199254740993,"delay":2.9,"ranked":1,"p1":null})"));
    EXPECT_EQ(go.match, QString());
    EXPECT_EQ(go.rounds, 3);
    EXPECT_TRUE(go.deathTraps);
    // The number 1 is not taken as true; only a JSON boolean counts.
    EXPECT_FALSE(go.ranked);
    EXPECT_EQ(go.side, 2);
    EXPECT_EQ(go.remote, QStringLiteral("1.2.3.4:7001"));
    EXPECT_EQ(go.seed, 9007199254740993LL); // beyond a double's exact range
    // A fraction in an integer field is cut off, not rounded: 2.9 reads as 2.
    EXPECT_EQ(go.delay, 2);

    const auto welcome = fromJson<Welcome>(
        parse(R"({"features":["koth",3,null,"x"],"udp_port":"7000","ranks":[{"title":"A"},7,)"
              R"({"from":1200,"title":"B"}],"update":"soon"})"));
    // Entries of the wrong type are dropped from a list and the others move up, so the four values
    // sent leave two.
    EXPECT_EQ(welcome.features, (QStringList{QStringLiteral("koth"), QStringLiteral("x")}));
    EXPECT_EQ(welcome.udpPort, 7778);
    // The 7 is dropped, while the rank that only lacks its threshold stays and starts at 0.
    ASSERT_EQ(welcome.ranks.size(), 2);
    EXPECT_EQ(welcome.ranks[0].from, 0);
    EXPECT_EQ(welcome.ranks[1].from, 1200);
    // A string where an object belongs reads as absent, the same as a missing field.
    EXPECT_FALSE(welcome.update.has_value());

    const auto lobby = fromJson<Lobby>(parse(
        R"({"lobby":{"id":"ABCDE","members":[{"name":"a","host":true},"junk",{"ping":"9"}],)"
        R"("rating":{"raters":["a"],"seconds":4.5},"chat":[{"ts":1.5,"text":"hi","from":"a"}]}})"));
    EXPECT_EQ(lobby.lobby.id, QStringLiteral("ABCDE"));
    // "junk" is skipped, so index 1 below is the third entry sent, the one whose ping is a string.
    ASSERT_EQ(lobby.lobby.members.size(), 2);
    EXPECT_TRUE(lobby.lobby.members[0].host);
    // Missing or unreadable values read as "unknown", not as zero.
    EXPECT_EQ(lobby.lobby.members[1].ping, -1);
    EXPECT_EQ(lobby.lobby.startsIn, -1);
    EXPECT_EQ(lobby.lobby.readyBy, -1);
    EXPECT_TRUE(lobby.lobby.deathTraps);
    const auto found = fromJson<MatchFound>(parse(R"({"connection":{"link":"wifi"}})"));
    ASSERT_TRUE(found.connection.has_value());
    EXPECT_EQ(found.connection->estimate, -1);
    EXPECT_EQ(found.connection->ping, -1);
    ASSERT_TRUE(lobby.lobby.rating.has_value());
    EXPECT_EQ(lobby.lobby.rating->seconds, 4.5);
    ASSERT_EQ(lobby.lobby.chat.size(), 1);
    EXPECT_EQ(lobby.lobby.chat[0].ts, 1.5);

    // An integer field given a value out of its range reads as its default.
    EXPECT_EQ(fromJson<MatchResult>(parse(R"({"winner":1e30})")).winner, 0);
}

TEST(ProtocolReaders, ServerMessagesRoundTrip) {
    MatchFound found;
    found.match = QStringLiteral("m7");
    found.game = QStringLiteral("tqko");
    found.acceptRequired = true;
    found.opponent = Opponent{QStringLiteral("b"), QStringLiteral("Gold"), 1620};
    found.connection = OpponentConnection{QStringLiteral("wifi"), 80, true, 40};
    const QJsonObject written = toJson(found);
    EXPECT_EQ(messageType(written), QStringLiteral("match_found"));
    // Compared as JSON after a second writing: a field that the reader lost or took from the wrong
    // key would be missing or different here.
    EXPECT_EQ(toJson(fromJson<MatchFound>(written)), written);

    RodadoStatus status;
    status.count = 3;
    status.games.insert(QStringLiteral("tqb"), GameCounts{1, 2, 1, 0});
    // The two flags are ranked and death traps: true and false give "tqb/vs/ranked/no-traps",
    // while false and true give a key that ends in "casual" and says nothing about traps.
    status.queues.insert(queueKey(QStringLiteral("tqb"), QStringLiteral("vs"), true, false), 1);
    const auto read = fromJson<RodadoStatus>(toJson(status));
    EXPECT_EQ(read.games.value(QStringLiteral("tqb")).playing, 2);
    EXPECT_EQ(read.queues.value(QStringLiteral("tqb/vs/ranked/no-traps")), 1);
    EXPECT_EQ(queueKey(QStringLiteral("tqn"), QStringLiteral("m"), false, true),
              QStringLiteral("tqn/m/casual"));
}

} // namespace
