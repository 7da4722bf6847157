// Game-file hashing: the cache file and both digests against an independent computation from
// the written format, reuse of cached lines, and the stop at shutdown.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "launcher/core/settings.h"
#include "launcher/rodado/game_files_hash.h"
#include "launcher/rodado/match_controller.h"
#include "tests/fixtures/server/qt_wait.h"

namespace {

// A file that cannot be opened reads as empty bytes, so a missing cache shows up as a failed
// comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and replaces old content. The asserts end just this helper, so
// the calling test runs on after a failed write.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What the digest script computed. Without usable output the texts stay empty and the count stays
// 0.
struct Expected {
    QString contents;
    QString namesAndSizes;
    int count = 0;
    QByteArray cache;
};

// Runs the digest script on the same folder and takes its output apart: one line each for the two
// digests and the file count, then the expected cache file byte for byte.
Expected recompute(const QString& assets) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(BRUX_GAME_FILES_DIGEST), assets});
    EXPECT_TRUE(python.waitForFinished(30000));
    const QByteArray out = python.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    Expected expected;
    // Three line feeds give at least four pieces, even when the cache part is empty, so fewer
    // means the script did not get through.
    if (lines.size() < 4) {
        ADD_FAILURE() << "no output from the digest script: "
                      << python.readAllStandardError().toStdString();
        return expected;
    }
    expected.contents = QString::fromLatin1(lines[0]);
    expected.namesAndSizes = QString::fromLatin1(lines[1]);
    expected.count = lines[2].toInt();
    // The 3 counts the line feeds after the head lines. Cutting from the raw output keeps the
    // cache's own line feeds, which the split took away.
    expected.cache = out.mid(lines[0].size() + lines[1].size() + lines[2].size() + 3);
    return expected;
}

class GameFilesHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication();
        ASSERT_TRUE(m_dir.isValid());
        settings::open(m_dir.filePath(QStringLiteral("brux-launcher.ini")));
        m_assets = m_dir.filePath(QStringLiteral("game/assets"));
        for (const char* id : {"tqb", "tqn", "tqko"}) {
            settings::setValue(QStringLiteral("games/%1/folder").arg(QLatin1String(id)),
                               m_dir.filePath(QStringLiteral("game")));
        }
        // Three whole MiB and 17 bytes more, 3145745 in total, so reading in blocks of that size
        // also meets a short last one.
        QByteArray big(3 * 1048576 + 17, '\0');
        for (qsizetype i = 0; i < big.size(); ++i) {
            big[i] = char((i * 131) >> 7);
        }
        // The names cover mixed case, a dot file, nested folders, an empty file and non-ASCII
        // text. The sizes 3145745 + 2 + 1 + 2 + 0 + 4 give the 3145754 bytes expected in the
        // tests.
        writeAll(m_assets + QStringLiteral("/Data/Big.BIN"), big);
        writeAll(m_assets + QStringLiteral("/a.txt"), "a\n");
        writeAll(m_assets + QStringLiteral("/.hidden"), "h");
        writeAll(m_assets + QStringLiteral("/sub/x/Y.dat"), "yy");
        writeAll(m_assets + QStringLiteral("/sub/empty"), "");
        writeAll(m_assets + QStringLiteral("/Caf\xc3\xa9.txt"), "cafe");
    }

    QString cachePath() const { return gameFilesCachePath(QStringLiteral("tqb")); }

    QTemporaryDir m_dir;
    QString m_assets;
};

TEST_F(GameFilesHashTest, DigestsAndCacheEqualAnIndependentComputation) {
    // The work is done when this call returns, so cache and digest can be read without waiting.
    hashGameFiles(QStringLiteral("tqb"), m_assets);
    const Expected expected = recompute(m_assets);
    EXPECT_EQ(expected.count, 6);
    EXPECT_EQ(readAll(cachePath()), expected.cache);
    // The cache holds paths in lower case, followed by the size.
    EXPECT_TRUE(readAll(cachePath()).contains("data/big.bin|3145745|"));
    EXPECT_EQ(gameFilesDigest(QStringLiteral("tqb")), expected.contents);
    EXPECT_EQ(gameFilesNamesAndSizes(m_assets),
              QStringLiteral("Game files: 6 files, 3145754 bytes, names and sizes %1")
                  .arg(expected.namesAndSizes));

    // An empty folder: the digest of empty input and a cache of one line feed.
    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(empty);
    // The folder passed in is hashed, not the one the settings hold for this game.
    hashGameFiles(QStringLiteral("tqn"), empty);
    EXPECT_EQ(readAll(gameFilesCachePath(QStringLiteral("tqn"))), QByteArray("\n"));
    // These are the first 16 hex digits of the SHA-1 of empty input.
    EXPECT_EQ(gameFilesDigest(QStringLiteral("tqn")), QStringLiteral("da39a3ee5e6b4b0d"));
}

TEST_F(GameFilesHashTest, CachedLinesAreReusedOnlyWhileSizeAndTimeHold) {
    hashGameFiles(QStringLiteral("tqb"), m_assets);
    const QByteArray firstCache = readAll(cachePath());
    const QString firstDigest = gameFilesDigest(QStringLiteral("tqb"));

    // Same size and time, other bytes: the cached line is used, so the file was not read.
    const QString file = m_assets + QStringLiteral("/a.txt");
    // Has to be read before the rewrite, which gives the file a new time.
    const QDateTime time = QFileInfo(file).lastModified();
    writeAll(file, "b\n");
    {
        // ReadWrite opens the file without truncating it, and the block closes it before the next
        // hashing looks at it.
        QFile touch(file);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touch.setFileTime(time, QFileDevice::FileModificationTime));
    }
    hashGameFiles(QStringLiteral("tqb"), m_assets);
    EXPECT_EQ(readAll(cachePath()), firstCache);
    EXPECT_EQ(gameFilesDigest(QStringLiteral("tqb")), firstDigest);

    // A new time: hashed again, and now both agree with the files.
    writeAll(file, "b\n");
    {
        QFile touch(file);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touch.setFileTime(time.addSecs(5), QFileDevice::FileModificationTime));
    }
    hashGameFiles(QStringLiteral("tqb"), m_assets);
    Expected expected = recompute(m_assets);
    EXPECT_EQ(readAll(cachePath()), expected.cache);
    EXPECT_EQ(gameFilesDigest(QStringLiteral("tqb")), expected.contents);

    // Cache lines of three or five fields are ignored: their files are hashed.
    const QByteArray zeros(40, '0');
    QList<QByteArray> lines = readAll(cachePath()).split('\n');
    // A valid line has four fields with the hash last. One line loses its hash, two get zeros and
    // a fifth field, and the empty piece after a final line feed matches no prefix.
    for (QByteArray& line : lines) {
        QList<QByteArray> fields = line.split('|');
        if (line.startsWith(".hidden|")) {
            line = fields.mid(0, 3).join('|');
        } else if (line.startsWith("sub/x/y.dat|") || line.startsWith("caf")) {
            fields[3] = zeros;
            line = fields.join('|') + "|extra";
        }
    }
    const QByteArray cache = lines.join('\n');
    writeAll(cachePath(), cache);
    hashGameFiles(QStringLiteral("tqb"), m_assets);
    // The assets have not changed since recompute ran, so its result still holds.
    EXPECT_EQ(readAll(cachePath()), expected.cache);
    EXPECT_EQ(gameFilesDigest(QStringLiteral("tqb")), expected.contents);
}

TEST_F(GameFilesHashTest, SummaryBeforeAndAfterTheWorker) {
    MatchController controller(nullptr); // starts the three workers
    // The worker may or may not have finished by now, so the check below accepts either ending.
    const QString early = controller.gameFilesSummary(QStringLiteral("tqko"));
    ASSERT_TRUE(
        waitUntil([] { return !gameFilesDigest(QStringLiteral("tqko")).isEmpty(); }, 30000));
    const Expected expected = recompute(m_assets);
    const QString prefix =
        QStringLiteral("Game files: 6 files, 3145754 bytes, names and sizes %1, ")
            .arg(expected.namesAndSizes);
    EXPECT_TRUE(early == prefix + QStringLiteral("contents not hashed yet") ||
                early == prefix + QStringLiteral("contents ") + expected.contents)
        << early.toStdString();
    // The names-and-sizes part is kept from the first call, even after a new file.
    writeAll(m_assets + QStringLiteral("/late.txt"), "late");
    // The new file is the seventh, yet the text still says six.
    EXPECT_EQ(controller.gameFilesSummary(QStringLiteral("tqko")),
              prefix + QStringLiteral("contents ") + expected.contents);
    controller.shutdown();
}

TEST_F(GameFilesHashTest, StopAtShutdownWritesNothing) {
    // Large enough that the walk is still running when the stop comes.
    QFile big(m_assets + QStringLiteral("/Data/huge.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 2048 MiB is 2147483648 bytes, one more than a 32-bit int holds, hence the qint64.
    ASSERT_TRUE(big.resize(qint64(2048) * 1048576));
    big.close();
    startHashingGameFiles(QStringLiteral("tqb"));
    stopHashingGameFiles();
    // Leaves a worker that missed the stop enough time to write its results, so they would be seen
    // below.
    QThread::msleep(500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(gameFilesDigest(QStringLiteral("tqb")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cachePath()));
}

} // namespace
