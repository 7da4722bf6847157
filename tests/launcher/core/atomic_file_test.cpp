/*
 * Checks atomic writing and bounded reading against real files in temporary folders. A write fills
 * a ".tmp" file beside the target and then moves it over the target through a replaceable step,
 * which some tests swap for one that is busy or fails. That step is shared by the whole process,
 * so each swap is tied to a scope that puts the previous one back. The last test runs a writer and
 * a reader side by side to show that a reader gets either the old or the new content whole.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "launcher/core/atomic_file.h"

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with text that is not empty.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::atomic<int> busyLeft{0};

// Plays a target that stays in use for a number of attempts, then renames for real.
int busyThenRename(const QString& from, const QString& to) {
    // fetch_sub returns the count before the subtraction: from 5, the first five calls see 5 to 1
    // and report busy, and the sixth sees 0 and renames.
    if (busyLeft.fetch_sub(1) > 0) {
        return EBUSY;
    }
    // Follows the contract of a replace step: 0 for success, otherwise the errno value, which ends
    // up in the error text.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0
               ? 0
               : errno;
}

int alwaysBusy(const QString&, const QString&) {
    return EBUSY;
}

int noSpace(const QString&, const QString&) {
    return ENOSPC;
}

// Installs a replace step for one scope. The destructor restores the previous one even when a
// failed ASSERT leaves the test early, so later tests do not inherit the fake.
class ReplaceStep {
public:
    explicit ReplaceStep(atomic_file::ReplaceFunction f)
        : m_previous(atomic_file::setReplaceFunction(f)) {}
    ~ReplaceStep() { atomic_file::setReplaceFunction(m_previous); }

private:
    atomic_file::ReplaceFunction m_previous;
};

} // namespace

TEST(WriteFileAtomic, WritesAndReplaces) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/cmd.txt";
    ASSERT_TRUE(writeFileAtomic(target, "first"));
    ASSERT_TRUE(writeFileAtomic(target, "second line\n"));
    EXPECT_EQ(contentOf(target), "second line\n");
    EXPECT_FALSE(QFile::exists(target + ".tmp"));
}

TEST(WriteFileAtomic, MissingFolderFailsAtOnceNamingTheTemporaryFile) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/no/such/folder/cmd.txt";
    QString error;
    EXPECT_FALSE(writeFileAtomic(target, "x", &error));
    // Error 2 is ENOENT: the parent folders are missing, and the writer does not create them.
    EXPECT_EQ(error, "cannot create " + target + ".tmp (error 2)");
    EXPECT_FALSE(writeFileAtomic(target, "x")); // no error text asked for
}

TEST(WriteFileAtomic, FailedWriteRemovesTheTemporaryFile) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/map.txt";
    ASSERT_TRUE(writeFileAtomic(target, "old"));
    // Writes through this temporary file land on a device that is always full.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), target + ".tmp"));
    QString error;
    EXPECT_FALSE(writeFileAtomic(target, "new", &error));
    EXPECT_EQ(error, "cannot write " + target + ".tmp");
    // exists() follows a link to its target, so the link itself is checked too; a dangling one
    // would otherwise go unnoticed.
    EXPECT_FALSE(QFileInfo::exists(target + ".tmp") || QFileInfo(target + ".tmp").isSymLink());
    EXPECT_EQ(contentOf(target), "old");
}

TEST(WriteFileAtomic, RetriesWhileTheTargetIsBusy) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/display.txt";
    ReplaceStep step(&busyThenRename);
    busyLeft = 5;
    QString error;
    // The last argument is the time allowed for retries in milliseconds; five refusals and the
    // sixth, successful attempt must fit in it.
    EXPECT_TRUE(writeFileAtomic(target, "new", &error, 1000)) << error.toStdString();
    EXPECT_EQ(contentOf(target), "new");
}

TEST(WriteFileAtomic, FailureKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/controls.toml";
    ASSERT_TRUE(writeFileAtomic(target, "old"));
    {
        ReplaceStep step(&alwaysBusy);
        QString error;
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(writeFileAtomic(target, "new", &error, 200));
        // The full 200 ms must pass, which shows that the writer kept trying and did not give up
        // at the first EBUSY.
        EXPECT_GE(elapsed.elapsed(), 200);
        EXPECT_EQ(error, QString("cannot replace %1 (error %2)").arg(target).arg(EBUSY));
    }
    {
        // An error no retry can cure ends at once.
        ReplaceStep step(&noSpace);
        QString error;
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(writeFileAtomic(target, "new", &error, 5000));
        // Ending well before the 5000 ms allowed shows that ENOSPC was not retried.
        EXPECT_LT(elapsed.elapsed(), 2000);
        EXPECT_EQ(error, QString("cannot replace %1 (error %2)").arg(target).arg(ENOSPC));
    }
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"controls.toml"}));
}

TEST(ReadFileShared, BoundedAndOpenedFlag) {
    QTemporaryDir dir;
    // Starts as true, so the false expected below can only come from the call.
    bool opened = true;
    EXPECT_TRUE(readFileShared(dir.path() + "/missing", &opened).isEmpty());
    EXPECT_FALSE(opened);

    ASSERT_TRUE(writeFileAtomic(dir.path() + "/small", "0123456789"));
    EXPECT_EQ(readFileShared(dir.path() + "/small", &opened), "0123456789");
    EXPECT_TRUE(opened);

    ASSERT_TRUE(writeFileAtomic(dir.path() + "/big", QByteArray(5 * 1000 * 1000, 'b')));
    // The 5,000,000 bytes are cut at 1 MiB, 1024 * 1024 = 1,048,576.
    EXPECT_EQ(readFileShared(dir.path() + "/big").size(), 1048576);
}

TEST(ReadFileShared, ReaderNeverSeesPartOfAContentWhileAWriterRewrites) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/status.txt";
    // The two contents differ in letter and length, so a mixture or a shortened piece equals
    // neither.
    const QByteArray a(40000, 'a');
    const QByteArray b(90000, 'b');
    ASSERT_TRUE(writeFileAtomic(target, a));
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (!stop) {
            // Even counts write b and odd ones a; the first write is b, because the file already
            // holds a.
            writeFileAtomic(target, writes % 2 ? a : b);
            ++writes;
        }
    });
    int reads = 0;
    int torn = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Goes on until there are both 300 reads and 20 writes: 300 reads against 12 writes are not
    // enough. The 20 s limit ends the loop if the writer stalls.
    while ((reads < 300 || writes < 20) && elapsed.elapsed() < 20000) {
        bool opened = false;
        const QByteArray seen = readFileShared(target, &opened);
        // A failed open counts as torn too, since the target exists before the loop and a
        // replacement must leave no gap.
        if (!opened || (seen != a && seen != b)) {
            ++torn;
        }
        ++reads;
    }
    // The writer leaves its loop only on this flag, so it must be set before the join.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads during " << writes << " writes";
    EXPECT_GE(writes, 20);
}
