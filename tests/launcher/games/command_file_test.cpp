/*
 * Checks the one-line text commands sent to a game runtime and the parsing of its status lines.
 * Match data goes in as JSON and comes out as space-separated key=value words, compared with exact
 * strings, so word order and defaults count. Display names are altered to fit one word, while
 * unusable ids refuse the line. The status parser runs the opposite way and is also applied to a
 * composed line.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "launcher/games/command_file.h"
#include "launcher/games/status_fields.h"
#include "tests/launcher/games/games_test_support.h"

using namespace gamestest;

namespace {

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Local port 7001 and delay 2 are fixed here. EXPECT is used because gtest's ASSERT macros need a
// function returning void.
QString matchLine(const QJsonObject& match, const QString& feed = QString(),
                  const QString& secret = QString()) {
    QString line;
    QString error;
    EXPECT_TRUE(matchStartLine(match, 7001, 2, feed, secret, &line, &error)) << error.toStdString();
    return line;
}

// The seed needs more than 32 bits, so narrowing it would show. The title's double space becomes
// one dash and its exclamation mark is dropped: grand-master.
const char* FULL_MATCH = R"({"match":"m42","game":"tqb","mode":"versus","side":2,
    "remote":"203.0.113.7:7001","seed":1234567890123,"p1":"12.3","p2":"7","rounds":5,
    "ranked":true,"death_traps":false,"p1_name":"Ann","p2_name":"Bo","p1_title":"Grand  Master!",
    "p2_title":""})";

} // namespace

TEST(StartLine, OnlineMatchWordsInOrder) {
    testRoot();
    EXPECT_EQ(matchLine(json(FULL_MATCH)),
              QStringLiteral("start game=tqb mode=versus side=2 local_port=7001 "
                             "remote=203.0.113.7:7001 delay=2 seed=1234567890123 p1=12.3 p2=7 "
                             "rounds=5 ranked=1 traps=0 match=m42 p1_name=Ann p2_name=Bo "
                             "p1_rank=grand-master p2_rank=-"));
    // Empty feed and secret are left out, as the full comparison above shows; when given, they
    // come last.
    EXPECT_TRUE(matchLine(json(FULL_MATCH), QStringLiteral("127.0.0.1:50000"))
                    .endsWith(QStringLiteral("p2_rank=- feed=127.0.0.1:50000")));
    EXPECT_TRUE(matchLine(json(FULL_MATCH), QString(), QStringLiteral("00ff"))
                    .endsWith(QStringLiteral("p2_rank=- secret=00ff")));
}

TEST(StartLine, AbsentAndMistypedFieldsTakeTheirDefaults) {
    testRoot();
    // Strings are not converted to numbers: side "2" gives 0 and rounds "9" gives 3. The absent
    // death_traps means traps=1.
    EXPECT_EQ(matchLine(json(R"({"side":"2","seed":"5","ranked":"true","rounds":"9"})")),
              QStringLiteral("start game= mode= side=0 local_port=7001 remote= delay=2 seed=0 "
                             "p1=- p2=- rounds=3 ranked=0 traps=1 match= p1_name= p2_name= "
                             "p1_rank=- p2_rank=-"));
}

TEST(StartLine, WatchAndLocalTestLines) {
    testRoot();
    QString line;
    // Unlike in a match line, the feed word is written even when empty.
    ASSERT_TRUE(watchStartLine(json(R"({"match":"w1","game":"tqn","mode":"versus","seed":9,
        "p1":"a","p1_name":"Al","p2_name":"Bea","p1_title":"Champ"})"),
                               QString(), &line));
    EXPECT_EQ(line, QStringLiteral("start game=tqn mode=versus watch=1 feed= seed=9 p1=a p2=- "
                                   "rounds=3 traps=1 ranked=0 match=w1 p1_name=Al p2_name=Bea "
                                   "p1_rank=champ p2_rank=-"));
    LocalTestStart start;
    start.gameId = QStringLiteral("tqb");
    start.mode = QStringLiteral("versus");
    start.seed = 77;
    start.matchId = QStringLiteral("local-101500");
    QString one;
    QString two;
    ASSERT_TRUE(localTestStartLine(start, &one));
    // The other player's line: with the ports swapped, each side's remote port is the other's
    // local_port.
    start.side = 2;
    std::swap(start.ownPort, start.peerPort);
    ASSERT_TRUE(localTestStartLine(start, &two));
    EXPECT_EQ(one, QStringLiteral("start game=tqb mode=versus side=1 local_port=7001 "
                                  "remote=127.0.0.1:7002 delay=1 seed=77 p1= p2= rounds=3 "
                                  "ranked=0 match=local-101500"));
    EXPECT_EQ(two, QStringLiteral("start game=tqb mode=versus side=2 local_port=7002 "
                                  "remote=127.0.0.1:7001 delay=1 seed=77 p1= p2= rounds=3 "
                                  "ranked=0 match=local-101500"));
}

// Player names are shown, not parsed: what could split or end a word becomes "_".
TEST(StartLine, DisplayValuesAreMadeSafe) {
    testRoot();
    QJsonObject match = json(FULL_MATCH);
    // Each bad character gives one underscore without merging runs, so \r and \x01 before z give
    // two.
    match.insert(QStringLiteral("p1_name"), QStringLiteral("Ann Lee\tx\ny\r\x01z"));
    match.insert(QStringLiteral("p2_name"), QStringLiteral("Bo match=evil"));
    const QString line = matchLine(match);
    EXPECT_TRUE(line.contains(QStringLiteral(" p1_name=Ann_Lee_x_y__z p2_name=Bo_match=evil ")));
    // Had the space in p2_name survived, match=evil would be a later match field, and the parser
    // keeps the last value of a repeated key.
    EXPECT_EQ(parseStatusFields(line).value(QStringLiteral("match")), QStringLiteral("m42"));
    EXPECT_EQ(sanitizedDisplayValue(QString::fromUtf8("Zoë\u00a0\u2003x\x7f")),
              QString::fromUtf8("Zoë__x_"));
}

// Ids are echoed in status lines and used in paths: an unusable one refuses the whole line.
TEST(StartLine, UnusableIdValuesRefuseTheLine) {
    testRoot();
    const QStringList keys = {"game", "mode", "match", "p1", "p2", "remote"};
    // Two dots in a row are refused even without a slash; single dots pass, as in the remote of
    // FULL_MATCH.
    const QStringList bad = {"a b",   "a\tb", "x\ny",
                             "m\x01", "../m", "a/b",
                             "a\\b",  "a..b", QString::fromUtf8("a\u00a0b")};
    for (const QString& key : keys) {
        for (const QString& value : bad) {
            QJsonObject match = json(FULL_MATCH);
            match.insert(key, value);
            // A refusal must leave the caller's line as it was.
            QString line = QStringLiteral("untouched");
            QString error;
            const QString before = launcherLogText();
            EXPECT_FALSE(matchStartLine(match, 7001, 2, QString(), QString(), &line, &error))
                << key.toStdString() << " " << value.toStdString();
            EXPECT_EQ(line, QStringLiteral("untouched"));
            EXPECT_TRUE(error.contains(key)) << error.toStdString();
            // Cutting at the old length leaves what this call logged: one line, without the
            // refused value, since echoing x\ny would split the entry.
            const QString added = launcherLogText().mid(before.size());
            EXPECT_EQ(added.count(QLatin1Char('\n')), 1) << added.toStdString();
            EXPECT_FALSE(added.contains(value));
        }
    }
    QString line;
    EXPECT_FALSE(matchStartLine(json(FULL_MATCH), 7001, 2, QStringLiteral("1.2.3.4:5 x=1"),
                                QString(), &line));
    EXPECT_FALSE(rematchCommand(QStringLiteral("m 2"), 1, &line));
    EXPECT_TRUE(rematchCommand(QStringLiteral("m2"), 1, &line));
    EXPECT_EQ(line, QStringLiteral("rematch match=m2 seed=1"));
}

TEST(StartLine, LongestLineTheRuntimeReadsIsTheLimit) {
    testRoot();
    // These 12 characters leave COMMAND_MAX_BYTES - 12 for the value, so the first line is exactly
    // at the limit and the next is one over.
    const QString fixed = QStringLiteral("start match=");
    QString line;
    EXPECT_TRUE(composeCommand(
        QStringLiteral("start"),
        {{QStringLiteral("match"), QString(COMMAND_MAX_BYTES - fixed.size(), QLatin1Char('m'))}},
        &line));
    EXPECT_EQ(line.size(), COMMAND_MAX_BYTES);
    QString error;
    EXPECT_FALSE(composeCommand(QStringLiteral("start"),
                                {{QStringLiteral("match"),
                                  QString(COMMAND_MAX_BYTES - fixed.size() + 1, QLatin1Char('m'))}},
                                &line, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("2047")));
    // A long display name counts too: it is Latin-1 bytes that the runtime reads.
    QJsonObject match = json(FULL_MATCH);
    // The 2000 letters alone are below the 2047 named in the error; the other words push the line
    // over, and it is refused, not shortened.
    match.insert(QStringLiteral("p1_name"), QString(2000, QLatin1Char('n')));
    EXPECT_FALSE(matchStartLine(match, 7001, 2, QString(), QString(), &line, &error));
}

TEST(CommandFile, BytesAndLogForm) {
    // Latin-1 has ë as the single byte 0xEB but lacks the Chinese character, which becomes a
    // question mark. The line feed is added at this step.
    EXPECT_EQ(commandFileBytes(QString::fromUtf8("start p1_name=Zoë\u4e2d")),
              QByteArray("start p1_name=Zo\xeb?\n"));
    EXPECT_EQ(commandForLog(QStringLiteral("start game=tqb remote=203.0.113.7:7001 delay=2")),
              QStringLiteral("start game=tqb remote=(hidden) delay=2"));
    EXPECT_EQ(commandForLog(QStringLiteral("start match=m1 feed=127.0.0.1:5 secret=0a1b2c")),
              QStringLiteral("start match=m1 feed=127.0.0.1:5 secret=(hidden)"));
    EXPECT_EQ(parkCommand(), QStringLiteral("park"));
    EXPECT_EQ(quitCommand(), QStringLiteral("quit"));
}

TEST(StatusFields, WordsAndFields) {
    // Two of the five words are fields: desync and y have no equals sign, and =x has no key.
    const auto fields = parseStatusFields(QStringLiteral("desync frame=120 match=m1 =x y"));
    EXPECT_EQ(fields.size(), 2);
    EXPECT_EQ(fields.value(QStringLiteral("frame")), QStringLiteral("120"));
    EXPECT_EQ(fields.value(QStringLiteral("match")), QStringLiteral("m1"));
    const auto result = parseStatusFields(
        QStringLiteral("result  winner=1 p1_rounds=2 p2_rounds=0 match=abc k= k2=a=b winner=2"));
    // The later winner replaces the first. A word is split at its first equals sign, so k2=a=b
    // gives a=b.
    EXPECT_EQ(result.value(QStringLiteral("winner")), QStringLiteral("2"));
    EXPECT_EQ(result.value(QStringLiteral("k")), QString());
    // An empty QString equals a null one, so contains is needed to tell an empty k from an absent
    // one.
    EXPECT_TRUE(result.contains(QStringLiteral("k")));
    EXPECT_EQ(result.value(QStringLiteral("k2")), QStringLiteral("a=b"));
    EXPECT_EQ(statusWordOf(QStringLiteral("ready")), QStringLiteral("ready"));
    EXPECT_EQ(statusWordOf(QStringLiteral("in_match match=a")), QStringLiteral("in_match"));
    EXPECT_EQ(statusWordOf(QString()), QString());
}
