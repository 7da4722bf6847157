// The launcher finds the runtimes with default settings, both in the build tree (a source build
// with builds/<id>/ and defaults.ini) and in a tree laid out by `cmake --install`.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "tests/launcher/games/games_test_support.h"

using namespace gamestest;

namespace {

// Compared word for word with the error from GameProcess::start, so a change to the launcher's
// wording has to be made here too.
const QString NOT_EXTRACTED = QStringLiteral(
    "The game's files are not there yet: open Build game and extract your disc first.");

QString buildFolder() {
    return QStringLiteral(BRUX_BUILD_DIR);
}

// Points the global settings at `launcherFolder` with no saved values, then loads the catalog. It
// returns void because ASSERT_TRUE needs that; a failed load leaves only this helper, and the
// calling test goes on.
void openDefaults(const QString& launcherFolder) {
    // The first testRoot() call opens its own settings file, so it has to come before the open
    // below, which must be the one that stays in force.
    testRoot();
    const QString config = rootPath(QStringLiteral("layout-config/brux-launcher.ini"));
    // The tests share this path; a file left by an earlier one would mean the values are no longer
    // the defaults.
    QFile::remove(config);
    settings::open(config, launcherFolder);
    QString error;
    ASSERT_TRUE(GameCatalog::instance().load(&error)) << error.toStdString();
}

// Canonical paths resolve links and "..", so a link equals its target. A missing path gives an
// empty string: it differs from any existing file, but two missing paths compare equal.
bool sameFile(const QString& a, const QString& b) {
    return QFileInfo(a).canonicalFilePath() == QFileInfo(b).canonicalFilePath();
}

} // namespace

// defaults.ini names the build folder relative to its own: a copy of the launcher's folder finds
// the copy's builds, never the original tree's.
TEST(RuntimeLayout, ACopiedBuildFindsItsOwnBuildFolder) {
    testRoot();
    const QString copy = rootPath(QStringLiteral("copied-build/bin"));
    QDir().mkpath(copy);
    // QFile::copy does not overwrite, so a file left by a repeated run in the same process would
    // make it fail.
    QFile::remove(copy + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/defaults.ini"),
                            copy + QStringLiteral("/defaults.ini")));
    QFile defaults(copy + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    // An absolute build path in the file would lead the copy back to the original tree.
    EXPECT_FALSE(QString::fromUtf8(defaults.readAll()).contains(buildFolder()));
    openDefaults(copy);
    EXPECT_TRUE(sameFile(settings::repoRoot(), rootPath(QStringLiteral("copied-build"))))
        << settings::repoRoot().toStdString();
    // Compared as text, because nothing creates builds/tqb in the copy and sameFile needs existing
    // files.
    EXPECT_TRUE(settings::gameExe(QStringLiteral("tqb"))
                    .startsWith(rootPath(QStringLiteral("copied-build/builds/tqb/"))))
        << settings::gameExe(QStringLiteral("tqb")).toStdString();
}

TEST(RuntimeLayout, BuildTreeIsASourceBuildWithStagedRuntimes) {
    openDefaults(qEnvironmentVariable("BRUX_TEST_BIN"));
    EXPECT_FALSE(settings::hasGamesFolder());
    EXPECT_TRUE(sameFile(settings::repoRoot(), buildFolder()));
    const struct {
        const char* id;
        const char* program;
    } games[] = {{"tqb", "TQB"}, {"tqko", "TQKO"}, {"tqn", "TQN"}};
    for (const auto& game : games) {
        const QString folder = buildFolder() + QStringLiteral("/builds/") + game.id;
        const QString exe = settings::gameExe(QString::fromLatin1(game.id));
        // For tqko this expects <build>/builds/tqko/TQKO.
        EXPECT_TRUE(sameFile(exe, folder + QLatin1Char('/') + game.program)) << exe.toStdString();
        EXPECT_TRUE(QFileInfo(exe).isExecutable()) << game.id;
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/compiler/include/x86_abi.h")).isFile());
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/assets")).isDir());
        // The staged program is the one this build made, not a left-over.
        const QFileInfo built(qEnvironmentVariable("BRUX_TEST_BIN") + QLatin1Char('/') +
                              game.program);
        EXPECT_EQ(QFileInfo(exe).size(), built.size()) << game.id;
        // Size alone would miss a stale program of equal length; a staged copy must also be at
        // least as new as the built one.
        EXPECT_GE(QFileInfo(exe).lastModified(), built.lastModified()) << game.id;
    }

    // The process gets past finding the program and stops at the empty assets folder.
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    EXPECT_FALSE(process.start(settings::gameExe(QStringLiteral("tqb")), &error));
    EXPECT_EQ(error, NOT_EXTRACTED);
}

TEST(RuntimeLayout, InstalledTreeIsThePackagedLayout) {
    const QString prefix = rootPath(QStringLiteral("prefix"));
    QProcess install;
    // Merged so that the readAll() in the failure message below also holds what cmake wrote to
    // stderr.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(BRUX_CMAKE_COMMAND),
                  {QStringLiteral("--install"), buildFolder(), QStringLiteral("--prefix"), prefix});
    // Also false when cmake could not be started, so the exit code is read only after a real run.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString app = prefix + QStringLiteral("/lib/brux-rodado");
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/BRUXLauncher")).isExecutable());
    // bin/BRUXLauncher may be a link; sameFile follows it to the program in lib/brux-rodado.
    EXPECT_TRUE(sameFile(prefix + QStringLiteral("/bin/BRUXLauncher"),
                         app + QStringLiteral("/BRUXLauncher")));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/defaults.ini")));
    const QByteArray desktop =
        readAll(prefix + QStringLiteral("/share/applications/brux-rodado.desktop"));
    EXPECT_TRUE(desktop.contains("Exec=\"" + prefix.toUtf8() + "/bin/BRUXLauncher\""));
    // The newline pins the whole value: "Icon=brux-rodado.png" would not match.
    EXPECT_TRUE(desktop.contains("Icon=brux-rodado\n"));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/"
                                                  "brux-rodado.png"))
                    .isFile());
    for (const char* id : {"tqb", "tqko", "tqn"}) {
        const QString folder = app + QStringLiteral("/games/") + id;
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/compiler/include/x86_abi.h")).isFile());
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/assets")).isDir()) << id;
    }

    // The installed launcher runs from its link without a display.
    QProcess version;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only DISPLAY is taken out; the rest of the environment is passed on unchanged.
    env.remove(QStringLiteral("DISPLAY"));
    version.setProcessEnvironment(env);
    version.start(prefix + QStringLiteral("/bin/BRUXLauncher"), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(20000));
    EXPECT_EQ(version.exitCode(), 0);
    // Has to follow the launcher's version number when that changes.
    EXPECT_TRUE(version.readAllStandardOutput().contains("1.0.9"));

    // From here the settings describe the installed tree, where the games lie in games/<id>
    // instead of builds/<id>.
    openDefaults(app);
    EXPECT_TRUE(settings::hasGamesFolder());
    const QString exe = settings::gameExe(QStringLiteral("tqb"));
    EXPECT_TRUE(sameFile(exe, app + QStringLiteral("/games/tqb/TQB"))) << exe.toStdString();

    // With a game in its assets the runtime really starts (and ends, having no toolchain).
    writeAll(app + QStringLiteral("/games/tqb/assets/default.xbe"), QByteArray("XBEH"));
    GameProcess process(QStringLiteral("tqb"), 1);
    process.extraEnvironment().insert(QStringLiteral("XBE_HEADLESS"), QStringLiteral("1"));
    bool exited = false;
    // Connected before start() so that even a very quick exit is noticed.
    QObject::connect(&process, &GameProcess::exited, [&exited] { exited = true; });
    QString error;
    ASSERT_TRUE(process.start(exe, &error, false)) << error.toStdString();
    // waitUntil runs the event loop, which lets the exit be reported while the test waits; 30
    // seconds replace its default of 10.
    EXPECT_TRUE(waitUntil([&exited] { return exited; }, 30000));
    EXPECT_TRUE(launcherLogText().contains(
        QStringLiteral("started ") + QDir::toNativeSeparators(QFileInfo(exe).absoluteFilePath())));
    // Reached only when no ASSERT failed; otherwise the tree stays until the temporary root is
    // removed at the end of the process.
    QDir(prefix).removeRecursively();
}
