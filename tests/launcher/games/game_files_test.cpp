/*
 * Tests what the launcher works out from a game's folder before it runs the game: where the assets
 * are, whether a program is a runtime, whether its built code is stale and whether the assets
 * belong to another release. The tests build small folder trees under a common root and call the
 * helpers on them. The last two go through GameProcess::start, which has to refuse and hand back
 * the helper's text as its error.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"
#include "launcher/games/game_process.h"
#include "launcher/games/game_texts.h"
#include "tests/launcher/games/games_test_support.h"

using namespace gamestest;

namespace {

// Builds the line a fresh build stamp holds: the program's size, one space, its time count, then
// free text. The staleness check compares the two numbers with the program as it is now.
QString stampLine(const QString& exe) {
    qint64 time = 0;
    EXPECT_TRUE(fileTimeCount(exe, &time));
    return QStringLiteral("%1 %2 built by test\n").arg(QFileInfo(exe).size()).arg(time);
}

} // namespace

TEST(GameFiles, AssetsAreFoundUpToFiveFoldersAbove) {
    testRoot();
    writeAll(rootPath(QStringLiteral("a/assets/default.xbe")), "x");
    QDir().mkpath(rootPath(QStringLiteral("a/1/2/3/4/5/6")));
    // Five steps up from a/1/2/3/4/5 lead to a, which holds assets. From the folder 6 it would
    // take a sixth step, so the answer is empty.
    EXPECT_EQ(assetsFolder(rootPath(QStringLiteral("a/1/2/3/4/5"))),
              rootPath(QStringLiteral("a/assets")));
    EXPECT_EQ(assetsFolder(rootPath(QStringLiteral("a/1/2/3/4/5/6"))), QString());
    // The assets folder of a holds default.xbe and no .iso, so an extracted program counts as well
    // as an image.
    EXPECT_TRUE(findDiscImage(rootPath(QStringLiteral("a/1"))));
    QDir().mkpath(rootPath(QStringLiteral("b/assets/sub.iso")));
    EXPECT_FALSE(findDiscImage(rootPath(QStringLiteral("b")))); // a folder named *.iso is no image
    // The mixed case shows that the .iso ending is matched without regard to case.
    writeAll(rootPath(QStringLiteral("b/assets/Disc.IsO")), "x");
    EXPECT_TRUE(findDiscImage(rootPath(QStringLiteral("b"))));
    EXPECT_EQ(defaultXbePath(rootPath(QStringLiteral("a/1/TQB"))),
              rootPath(QStringLiteral("a/assets/default.xbe")));
    // Here b has an image but no default.xbe: the image satisfies findDiscImage, yet gives no path
    // to an extracted program.
    EXPECT_EQ(defaultXbePath(rootPath(QStringLiteral("b/TQB"))), QString());
    EXPECT_EQ(defaultXbePath(QString()), QString());
}

TEST(GameFiles, ProgramKinds) {
    // The test creates none of these paths, so the name alone decides: no ending or .exe in any
    // case is a runtime, a script is not.
    EXPECT_TRUE(isRuntimeProgram(QStringLiteral("/x/TQB")));
    EXPECT_TRUE(isRuntimeProgram(QStringLiteral("/x/TQB.EXE")));
    EXPECT_FALSE(isRuntimeProgram(QStringLiteral("/x/fake.py")));
    EXPECT_FALSE(isRuntimeProgram(QStringLiteral("/x/fake.sh")));
}

// Toolchain files become hard links (same inode), existing files are kept.
TEST(GameFiles, ToolchainIsHardLinkedWithoutReplacing) {
    testRoot();
    const QString toolchain = settings::toolchainDir();
    writeAll(toolchain + QStringLiteral("/translator"), "tool");
    writeAll(toolchain + QStringLiteral("/linker"), "new linker");
    QDir().mkpath(toolchain + QStringLiteral("/include"));
    const QString game = rootPath(QStringLiteral("tc"));
    // The game's own linker is put in place before the install, so that the install meets a name
    // already taken.
    writeAll(game + QStringLiteral("/compiler/linker"), "old linker");
    installToolchain(rootPath(QStringLiteral("missing")));
    installToolchain(game);
    struct stat source {};
    struct stat target {};
    ASSERT_EQ(stat(QFile::encodeName(toolchain + "/translator").constData(), &source), 0);
    ASSERT_EQ(stat(QFile::encodeName(game + "/compiler/translator").constData(), &target), 0);
    // One inode means one file under two names. stat follows symbolic links and would give the
    // same number for one, so that case is ruled out separately.
    EXPECT_EQ(source.st_ino, target.st_ino);
    EXPECT_FALSE(QFileInfo(game + QStringLiteral("/compiler/translator")).isSymLink());
    EXPECT_EQ(readAll(game + QStringLiteral("/compiler/linker")), "old linker");
    // A folder cannot be hard linked, and the install leaves it out.
    EXPECT_FALSE(QFileInfo::exists(game + QStringLiteral("/compiler/include")));
}

TEST(GameFiles, GameCodeStaleFollowsTheBuildStamp) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("stale"));
    const QString folder = QFileInfo(exe).absolutePath();
    const QString stamp = folder + QStringLiteral("/compiler/work/TQB/built.txt");
    EXPECT_FALSE(gameCodeStale(exe)); // no library yet
    writeAll(folder + QStringLiteral("/TQB.so"), "lib");
    struct Case {
        QByteArray stamp;
        bool stale;
    };
    // Size and time must both be there and match. The size alone is stale, so are two wrong
    // numbers, and so is a right line with its spaces doubled, because the separator is exactly
    // one space.
    const QList<Case> cases = {
        {stampLine(exe).toLatin1(), false},
        {"  " + stampLine(exe).toLatin1(), false}, // the line is trimmed first
        {QByteArray::number(QFileInfo(exe).size()) + "\n", true},
        {"1 2\n", true},
        {stampLine(exe).toLatin1().replace(' ', "  "), true},
    };
    for (const Case& c : cases) {
        writeAll(stamp, c.stamp);
        EXPECT_EQ(gameCodeStale(exe), c.stale) << c.stamp.toStdString();
    }
    EXPECT_FALSE(gameCodeStale(fakeRuntimeScript()));
    // Without a stamp the library's time decides.
    QFile::remove(stamp);
    // The times are set by hand, an hour either side of the program's, so the file system's time
    // resolution cannot tip the result. A library older than its program is stale.
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(exe.toStdString(), now);
    std::filesystem::last_write_time((folder + "/TQB.so").toStdString(),
                                     now - std::chrono::hours(1));
    EXPECT_TRUE(gameCodeStale(exe));
    std::filesystem::last_write_time((folder + "/TQB.so").toStdString(),
                                     now + std::chrono::hours(1));
    EXPECT_FALSE(gameCodeStale(exe));
}

TEST(GameFiles, AnotherReleaseInTheAssetsStopsTheStart) {
    testRoot();
    ASSERT_TRUE(GameCatalog::instance().load());
    // The made-up hash does not fit the test's assets, so the release check has something to
    // object to.
    for (GameInfo& game : GameCatalog::instance().games) {
        game.xbeSha1 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    }
    const QString exe = makeRuntimeFolder(QStringLiteral("release"));
    const QString expected =
        checkAssetsRelease(QStringLiteral("tqb"), QFileInfo(exe).absolutePath());
    // An empty text means no objection, as for the unknown game below; comparing it with the error
    // would then prove nothing.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(checkAssetsRelease(QStringLiteral("nosuchgame"), QFileInfo(exe).absolutePath()),
              QString());
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    EXPECT_FALSE(process.start(exe, &error, true));
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(launcherLogText().contains(
        QStringLiteral("game tqb/1: not started, another release in assets")));
}

TEST(GameFiles, MissingProgramOfAnInstalledGame) {
    testRoot();
    // The game's folder under games marks it as installed. Its missing program is then explained
    // by antivirus software, and not by the advice to build the game first.
    QDir().mkpath(settings::launcherDir() + QStringLiteral("/games/tqb"));
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    EXPECT_FALSE(process.start(rootPath(QStringLiteral("gone/TQB")), &error, true));
    EXPECT_EQ(error,
              QStringLiteral("TQB is missing. ") + antivirusBlockedText(QStringLiteral("TQB")));
    EXPECT_TRUE(error.contains(QStringLiteral("pick the entry for TQB and")));
    EXPECT_TRUE(smartAppControlMessage(false).startsWith(
        QStringLiteral("Windows' Smart App Control is on, and it will block the games. It only")));
}
