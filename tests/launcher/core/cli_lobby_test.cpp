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

} // namespace
