// Whole launchers host, join and watch lobbies of the stand-in server, driven only by their
// command lines.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/launcher/core/cli_launchers.h"

namespace {

QStringList args(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* word : words) {
        list.append(QString::fromUtf8(word));
    }
    return list;
}

QString codeIn(const QString& log) {
    return QRegularExpression(QStringLiteral("cli: lobby code (\\S+) in ")).match(log).captured(1);
}

// The joiner starts before the host has written the code: it keeps polling, joins on the first
// tick that finds text, and never again.
TEST_F(CliTest, ACodeFileThatAppearsLaterIsJoinedOnce) {
    QTemporaryDir files;
    const QString codeFile = files.filePath(QStringLiteral("code.txt"));
    Launcher& bo =
        start("bo", args({"--lobby", "join"}) << QStringLiteral("--lobby-code-file") << codeFile);
    ASSERT_TRUE(waitUntil(
        [&] { return bo.log().contains(QStringLiteral("cli: looking for lobby \"e2e lobby\"")); },
        30000))
        << bo.log().toStdString();
    spinEvents(1500);
    Launcher& ann =
        start("ann", args({"--lobby", "host"}) << QStringLiteral("--lobby-code-file") << codeFile);
    const bool counting = waitUntil(
        [&] {
            return ann.log().contains(
                QStringLiteral("cli: both ready, the lobby's match 1 counts down"));
        },
        60000);
    spinEvents(2500);
    const QString hostLog = ann.log();
    const QString joinLog = bo.log();
    SCOPED_TRACE("host log:\n" + hostLog.toStdString() + "\njoin log:\n" + joinLog.toStdString());
    EXPECT_TRUE(counting);
    EXPECT_TRUE(
        hostLog.contains(QStringLiteral("cli: creating lobby \"e2e lobby\" for tqb quorl")));
    const QString code = codeIn(hostLog);
    ASSERT_FALSE(code.isEmpty());
    QFile file(codeFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(file.readAll()), code) << "no line end";
    EXPECT_EQ(joinLog.count(QStringLiteral("cli: joining lobby ")), 1);
    EXPECT_TRUE(joinLog.contains(QStringLiteral("cli: joining lobby %1 by its code").arg(code)));
    for (const QString& log : {hostLog, joinLog}) {
        EXPECT_TRUE(log.contains(QStringLiteral("cli: ready in lobby ") + code));
    }
    EXPECT_FALSE(joinLog.contains(QStringLiteral("cli: both ready")));
}

// King of the hill: ann hosts and is the first king, bo joins (by the code or the list) and
// challenges, cy watches the lobby it finds by name and rates each win. The challenger (player 2)
// wins both matches, so bo takes the hill and ann takes it back; both players then leave. The
// watcher's pictures follow the lobby (a player's would stall its connection test on a loaded
// machine: each picture holds the thread that answers the opponent's pings).
TEST_F(CliTest, ThreeLaunchersPlayAKingOfTheHillRotation) {
    QTemporaryDir files;
    const QString codeFile = files.filePath(QStringLiteral("code.txt"));
    const QString snaps = files.filePath(QStringLiteral("snaps"));
    QProcessEnvironment results;
    results.insert(QStringLiteral("FAKE_RUNTIME_RESULT_m1"),
                   QStringLiteral("winner=2 p1_rounds=1 p2_rounds=2"));
    results.insert(QStringLiteral("FAKE_RUNTIME_RESULT_m2"),
                   QStringLiteral("winner=2 p1_rounds=0 p2_rounds=2"));
    const QStringList play = args({"--lobby-matches", "2", "--leave-lobby", "--lobby-code-file"})
                             << codeFile;
    Launcher& ann =
        start("ann", args({"--lobby", "host", "--koth", "--rate", "5"}) << play, results);
    Launcher& bo = start("bo", args({"--lobby", "join"}) << play, results);
    Launcher& cy =
        start("cy", args({"--lobby", "watch", "--rate", "7", "--snap-dir"}) << snaps, results);

    const bool left = waitUntil(
        [&] {
            return ann.log().contains(QStringLiteral("cli: leaving lobby ")) &&
                   bo.log().contains(QStringLiteral("cli: leaving lobby ")) &&
                   cy.log().count(QStringLiteral("cli: rating ")) >= 2;
        },
        180000);
    spinEvents(2000);
    const QString hostLog = ann.log();
    const QString joinLog = bo.log();
    const QString watchLog = cy.log();
    SCOPED_TRACE("host log:\n" + hostLog.toStdString() + "\njoin log:\n" + joinLog.toStdString() +
                 "\nwatch log:\n" + watchLog.toStdString());
    EXPECT_TRUE(left);
    const QString code = codeIn(hostLog);
    ASSERT_FALSE(code.isEmpty());
    EXPECT_TRUE(hostLog.contains(
        QStringLiteral("cli: creating King of the Hill lobby \"e2e lobby\" for tqb quorl")));
    // By the code, or by the name when the lobby page's own list arrives first.
    EXPECT_EQ(joinLog.count(QStringLiteral("cli: joining lobby ")), 1);
    EXPECT_TRUE(joinLog.contains(QStringLiteral("cli: joining lobby ") + code));
    EXPECT_TRUE(watchLog.contains(QStringLiteral("cli: looking for lobby \"e2e lobby\"")));
    EXPECT_TRUE(watchLog.contains(QStringLiteral("cli: watching lobby ") + code));
    for (const QString& log : {hostLog, joinLog}) {
        EXPECT_EQ(log.count(QStringLiteral("cli: ready in lobby ") + code), 2);
        EXPECT_TRUE(log.contains(QStringLiteral("cli: lobby match 1 of 2 over")));
        EXPECT_TRUE(log.contains(QStringLiteral("cli: lobby match 2 of 2 over")));
        EXPECT_TRUE(log.contains(QStringLiteral("cli: leaving lobby ") + code));
        EXPECT_FALSE(log.contains(QStringLiteral("cli: rating "))) << "players are no raters";
    }
    EXPECT_TRUE(
        hostLog.contains(QStringLiteral("cli: both ready, the lobby's match 1 counts down")));
    EXPECT_TRUE(
        hostLog.contains(QStringLiteral("cli: both ready, the lobby's match 2 counts down")));
    // One rating per match, each accepted by the server (a second one would be refused).
    EXPECT_EQ(watchLog.count(QStringLiteral("cli: rating ")), 2);
    EXPECT_TRUE(watchLog.contains(QStringLiteral("cli: rating bo's win 7")));
    EXPECT_TRUE(watchLog.contains(QStringLiteral("cli: rating ann's win 7")));
    EXPECT_FALSE(watchLog.contains(QStringLiteral("(lobby_rate)")));
    EXPECT_FALSE(watchLog.contains(QStringLiteral("cli: ready in lobby")));
    const QDir pictures(snaps);
    EXPECT_TRUE(pictures.exists(QStringLiteral("lobby-01.png")));
    EXPECT_GE(pictures.entryList({QStringLiteral("lobby-*.png")}).size(), 4)
        << pictures.entryList().join(' ').toStdString();
}

// A code file that cannot be written still gives the code, and says why the file lacks it.
TEST_F(CliTest, AnUnwritableCodeFileIsReported) {
    QTemporaryDir files;
    const QString codeFile = files.filePath(QStringLiteral("missing/code.txt"));
    Launcher& ann = start("ann", args({"--lobby", "host", "--lobby-code-file"}) << codeFile);
    EXPECT_TRUE(waitUntil(
        [&] {
            return ann.log().contains(
                QStringLiteral("cli: cannot write the lobby code file %1: ").arg(codeFile));
        },
        30000))
        << ann.log().toStdString();
    EXPECT_FALSE(codeIn(ann.log()).isEmpty());
}

// A player set to leave during the first match leaves once that match is under way.
TEST_F(CliTest, APlayerLeavesTheLobbyDuringItsFirstMatch) {
    QTemporaryDir files;
    const QString codeFile = files.filePath(QStringLiteral("code.txt"));
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("FAKE_RUNTIME_MATCH_MS"), QStringLiteral("20000"));
    Launcher& ann = start("ann", args({"--lobby", "host", "--lobby-code-file"}) << codeFile, slow);
    Launcher& bo = start(
        "bo",
        args({"--lobby", "join", "--leave-lobby-in-match", "1", "--lobby-code-file"}) << codeFile,
        slow);
    const bool left =
        waitUntil([&] { return bo.log().contains(QStringLiteral("cli: leaving lobby ")); }, 60000);
    spinEvents(1500);
    const QString joinLog = bo.log();
    SCOPED_TRACE("host log:\n" + ann.log().toStdString() + "\njoin log:\n" + joinLog.toStdString());
    EXPECT_TRUE(left);
    const QString code = codeIn(ann.log());
    EXPECT_TRUE(joinLog.contains(QStringLiteral("cli: leaving lobby %1 in its match").arg(code)));
    EXPECT_EQ(joinLog.count(QStringLiteral("cli: leaving lobby ")), 1);
}

// A crafted leaderboard order names a picture inside the snapshot folder, never outside it.
TEST_F(CliTest, ACraftedLeaderboardOrderStaysInsideTheSnapshotFolder) {
    serverArguments = args({"--leaderboard-by", "../x"});
    QTemporaryDir files;
    const QString snaps = files.filePath(QStringLiteral("snaps"));
    Launcher& ann = start("ann", args({"--page", "lobby", "--snap-dir"}) << snaps);
    const QDir pictures(snaps);
    EXPECT_TRUE(
        waitUntil([&] { return pictures.exists(QStringLiteral("leaderboard-x.png")); }, 30000))
        << ann.log().toStdString();
    EXPECT_EQ(QDir(files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("snaps")});
}

} // namespace
