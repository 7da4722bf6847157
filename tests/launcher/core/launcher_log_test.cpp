/*
 * Checks what launcherLog() puts into brux-launcher.log: whole lines when threads write together,
 * unchanged text behind a time stamp, and permissions for the owner alone. Each test first calls
 * settings::open() with its own temporary folder, which is where the log then appears, and reads
 * the file back.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"

TEST(LauncherLog, EightThreadsWriteOnlyWholeLines) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    constexpr int THREADS = 8;
    constexpr int LINES = 1000;
    // Sixty x's make a line long enough for torn or mixed writes to show, and the pattern below
    // counts them exactly.
    const QString padding(60, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop goes on changing it; padding may be a reference, as the
        // threads are joined before it goes away.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < LINES; ++i) {
                launcherLog(
                    QStringLiteral("test: thread %1 line %2 %3").arg(t).arg(i).arg(padding));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    QFile file(dir.path() + "/brux-launcher.log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The text ends in a line break, so the split adds an empty last part: 8 * 1000 + 1 = 8001.
    ASSERT_EQ(lines.size(), THREADS * LINES + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    // The thread's number is a single digit here, so more than ten threads would need a wider
    // pattern.
    const QRegularExpression whole(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} test: thread (\d) line (\d+) x{60}$)"));
    std::vector<int> next(THREADS, 0);
    for (int i = 0; i < THREADS * LINES; ++i) {
        const auto match = whole.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        const int thread = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++); // each thread's lines in order
    }
}

TEST(LauncherLog, TextIsWrittenUnchanged) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    // The address must not be masked, and the ü must arrive as UTF-8.
    launcherLog(QStringLiteral("game: start remote=10.0.0.1:7001 ü"));
    QFile file(dir.path() + "/brux-launcher.log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith(" game: start remote=10.0.0.1:7001 ü\n"));
}

// A new log, and one an older version made readable by all, end up the owner's only.
TEST(LauncherLog, TheLogIsReadableByItsOwnerOnly) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        QTemporaryDir dir;
        settings::open(dir.path() + "/brux-launcher.ini", dir.path());
        QFile file(dir.path() + "/brux-launcher.log");
        if (existed) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            // The permissions are widened after closing and before the first line is logged, so it
            // is the logging that has to narrow them.
            ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        launcherLog(QStringLiteral("test: a line"));
        // Qt reports the owner's bits and again those of the current user, who is the owner here,
        // so read and write appear twice.
        EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser);
    }
}
