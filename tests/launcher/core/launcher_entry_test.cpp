/*
 * Runs the built BRUXLauncher as a child process and judges it from outside, by exit code, output,
 * log and the files it leaves. The lock tests keep window launchers alive with startLauncher() and
 * follow them through the log with reachesWindow(), since one launcher must hold the lock before
 * the next is started. The console tests use runWithoutDisplay(), which waits for the end and
 * returns everything in a LauncherRun. Settings files lie in a temporary folder of the test,
 * except for one target under /proc.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A launcher process on the offscreen platform, where the "already running" box goes to stderr.
std::unique_ptr<QProcess> startLauncher(const QString& config, const QString& runtimeDir,
                                        QStringList extra = {}) {
    // A QProcess that is destroyed kills its program, so a test left early by a failed ASSERT
    // leaves no launcher running.
    auto launcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The launchers of one test share this folder and stay apart from the session of whoever runs
    // the tests.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    launcher->setProcessEnvironment(env);
    launcher->start(qEnvironmentVariable("BRUX_TEST_BIN") + "/BRUXLauncher",
                    QStringList{QStringLiteral("--config"), config} + extra);
    return launcher;
}

// The window phase begins after the TLS line: the lock is held and the catalogue loaded.
bool reachesWindow(const QString& log, int lines) {
    // Polls every 20 ms for up to 20 s. The count covers the whole log, which launchers with the
    // same settings share: the second one to get this far is awaited with lines = 2, not 1.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        // Opened anew in each round, as the log may not exist yet when the waiting starts.
        QFile file(log);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count("tls backend") >= lines) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

QString privateRuntimeDir(const QTemporaryDir& dir) {
    const QString runtimeDir = dir.path() + "/run";
    QDir().mkpath(runtimeDir);
    // Qt expects a runtime directory that only its owner can enter and warns about wider
    // permissions.
    QFile::setPermissions(runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return runtimeDir;
}

} // namespace

TEST(LauncherEntry, OneLauncherPerSettingsFile) {
    QTemporaryDir dir;
    const QString runtimeDir = privateRuntimeDir(dir);
    const QString first = dir.path() + "/a/brux-launcher.ini";
    const QString other = dir.path() + "/b/brux-launcher.ini";

    auto holder = startLauncher(first, runtimeDir);
    // The first launcher must hold the lock before the second starts, or either of them could win
    // it.
    ASSERT_TRUE(reachesWindow(dir.path() + "/a/brux-launcher.log", 1));
    // The lock file stands beside the settings file and takes its name plus ".instance".
    EXPECT_TRUE(QFile::exists(first + ".instance"));

    auto second = startLauncher(first, runtimeDir);
    ASSERT_TRUE(second->waitForFinished(20000));
    // exitCode() means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    // Finding another launcher at work is told to the user but is not a failure: the code is 0.
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().contains(
        "BRUX Rodado is already running with these settings."));

    // Same runtime folder, other settings file: the lock goes by the settings file, not by the
    // user or the session.
    auto beside = startLauncher(other, runtimeDir);
    EXPECT_TRUE(reachesWindow(dir.path() + "/b/brux-launcher.log", 1));

    // A killed holder leaves its lock file behind; the next launcher takes the lock over.
    holder->kill();
    // kill() only sends the signal. Without the wait the next launcher could still meet a living
    // holder.
    holder->waitForFinished();
    auto next = startLauncher(first, runtimeDir);
    // Two lines, because the killed holder's own line is still in the log.
    EXPECT_TRUE(reachesWindow(dir.path() + "/a/brux-launcher.log", 2));
    for (QProcess* process : {beside.get(), next.get()}) {
        process->kill();
        process->waitForFinished();
    }
}

TEST(LauncherEntry, AnUpdatedLauncherWaitsForTheOneItReplaces) {
    QTemporaryDir dir;
    const QString runtimeDir = privateRuntimeDir(dir);
    const QString config = dir.path() + "/brux-launcher.ini";
    auto previous = startLauncher(config, runtimeDir);
    // The previous launcher has the lock from here on, so the updated one is sure to find it
    // taken.
    ASSERT_TRUE(reachesWindow(dir.path() + "/brux-launcher.log", 1));
    auto updated = startLauncher(config, runtimeDir, {"--updated", "1.0.8"});
    // Well past the usual 200 ms wait, the new launcher is still waiting for the lock.
    EXPECT_FALSE(updated->waitForFinished(1500));
    previous->kill();
    previous->waitForFinished();
    // The second TLS line can come only from the updated launcher, once the lock is free.
    EXPECT_TRUE(reachesWindow(dir.path() + "/brux-launcher.log", 2));
    // It went on to its window instead of giving up with the "already running" answer.
    EXPECT_EQ(updated->state(), QProcess::Running);
    updated->kill();
    updated->waitForFinished();
}

namespace {

struct LauncherRun {
    // -1 stays when the launcher did not finish in time, and -2 marks a crash. Neither is a code
    // that a test expects, so both fail the comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// The launcher with no display at all: the console modes must not need one.
LauncherRun runWithoutDisplay(const QStringList& arguments) {
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited "offscreen" would let a mode that needs a display pass unnoticed.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    launcher.setProcessEnvironment(env);
    launcher.start(qEnvironmentVariable("BRUX_TEST_BIN") + "/BRUXLauncher", arguments);
    LauncherRun run;
    // After 30 s the launcher is killed and the run is returned with both texts empty.
    if (!launcher.waitForFinished(30000)) {
        launcher.kill();
        launcher.waitForFinished();
        return run;
    }
    run.exitCode = launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -2;
    run.out = QString::fromUtf8(launcher.readAllStandardOutput());
    run.err = QString::fromUtf8(launcher.readAllStandardError());
    return run;
}

} // namespace

TEST(LauncherEntry, ConsoleModesNeedNoDisplay) {
    QTemporaryDir dir;
    const QString config = dir.path() + "/brux-launcher.ini";
    // The --jukebox-loops run on a folder without music ends at once with "0 of 0". Later tests
    // add it to their arguments to get a short console run that still goes through the settings
    // file checks.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* output; // a part of stdout
    } cases[] = {
        {{"--help"}, 0, "--jukebox-loops <folder>"},
        {{"-h"}, 0, "BRUX Rodado launcher"},
        {{"--version"}, 0, "BRUX Rodado 1.0.9"},
        {{"--config", config, "--jukebox-loops", dir.path()}, 0, "0 of 0 files could not be read."},
        // Nothing to convert for the game's own music: the map is rewritten, exit 0.
        {{"--config", config, "--jukebox", "tqb"}, 0, "done: The game plays its own music."},
    };
    for (const auto& c : cases) {
        const LauncherRun run = runWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString() << "\n"
                                            << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.output))) << run.out.toStdString();
        // This is part of Qt's own message when a platform plugin finds no display; its absence
        // shows that no window system was asked for.
        EXPECT_FALSE(run.err.contains("could not connect to display")) << run.err.toStdString();
    }
    // A command line the parser refuses is a console answer too, not a crash.
    const LauncherRun unknown = runWithoutDisplay({"--no-such-option"});
    // A command line that cannot be parsed gives 1, while a refused page or settings file gives 2.
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains("no-such-option")) << unknown.err.toStdString();
}

// --page takes only a page's name: another is refused with a line that names it and lists the
// pages, which --help lists too.
TEST(LauncherEntry, AnUnknownPageIsRefusedAndHelpListsThePages) {
    QTemporaryDir dir;
    const QString pages = QStringLiteral("ranked, casual, lobby, single (or practice), jukebox, "
                                         "leaderboard, build, controls or settings");
    const LauncherRun help = runWithoutDisplay({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help is wrapped into lines, so simplified() first turns each run of blanks and line
    // breaks into one space; the long sentence would not be found otherwise.
    EXPECT_TRUE(help.out.simplified().contains(QStringLiteral("Page to open: %1.").arg(pages)))
        << help.out.toStdString();
    // "lobbies" comes close to "lobby" but is no page. The name is checked even though this
    // console run opens no page.
    const LauncherRun refused =
        runWithoutDisplay({"--config", dir.path() + "/brux-launcher.ini", "--page", "lobbies",
                           "--jukebox-loops", dir.path()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(
        refused.err.trimmed(),
        QStringLiteral("--page lobbies: there is no such page; the pages are %1.").arg(pages));
    // Empty output means that the folder was not gone through: the refusal comes before the
    // console mode's work.
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
}

// Only a regular file (or a link to one, or a file still to be made) becomes the settings file;
// anything else is refused before it is touched.
TEST(LauncherEntry, ConfigMustBeARegularFile) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/a folder";
    QDir().mkpath(folder);
    // The group bits are there to be lost: if a run narrowed the folder to its owner, the
    // comparison at the end of the loop would show it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup);
    const QString fifo = dir.path() + "/a fifo";
    // Without the fifo its row would test a path that does not exist, which is accepted, so the
    // test stops here.
    ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
    const QString dangling = dir.path() + "/dangling.ini";
    // A link to a missing file is refused, although a plain path to a missing file is accepted.
    QFile::link(dir.path() + "/nothing-here.ini", dangling);
    const QString folderLink = dir.path() + "/folder-link.ini";
    QFile::link(folder, folderLink);
    const QString real = dir.path() + "/real.ini";
    // Opening for writing creates the file and the temporary QFile closes it again, so an empty
    // file counts as a settings file too.
    QFile(real).open(QIODevice::WriteOnly);
    const QString fileLink = dir.path() + "/file-link.ini";
    QFile::link(real, fileLink);

    const struct {
        QString target;
        bool refused;
    } cases[] = {
        {folder, true},   {fifo, true},       {QStringLiteral("/dev/null"), true},
        {dangling, true}, {folderLink, true}, {dir.path() + "/new/brux-launcher.ini", false},
        {real, false},    {fileLink, false},
    };
    for (const auto& c : cases) {
        // Taken before each run, so a change is pinned on the target that caused it.
        const QFileDevice::Permissions before = QFileInfo(folder).permissions();
        const LauncherRun run =
            runWithoutDisplay({"--config", c.target, "--jukebox-loops", dir.path()});
        const std::string name = c.target.toStdString();
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 2) << name;
            EXPECT_EQ(run.err.trimmed(),
                      QStringLiteral("The settings file %1 is not a file.").arg(c.target))
                << name;
            EXPECT_TRUE(run.out.isEmpty()) << name;
        } else {
            EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.err.toStdString();
            // For the new path this shows that the launcher made the missing folder "new" as well
            // as the file; for the link, isFile() looks at the file it points to.
            EXPECT_TRUE(QFileInfo(c.target).isFile()) << name;
        }
        // These three hold for accepted and refused targets alike: the folder keeps its
        // permissions, gets no "sessions" inside, and the dangling link's target is still not
        // there, as exists() follows links.
        EXPECT_EQ(QFileInfo(folder).permissions(), before) << name;
        EXPECT_FALSE(QFileInfo::exists(folder + "/sessions")) << name;
        EXPECT_FALSE(QFileInfo::exists(dangling)) << name;
    }
}

// A settings file that cannot be written says so, instead of claiming another launcher runs.
TEST(LauncherEntry, AnUnwritableSettingsFileIsReported) {
    QTemporaryDir dir;
    // Nobody can create a file under /proc/self, root included, so at least one target is tested
    // for every user.
    QStringList targets{QStringLiteral("/proc/self/brux-launcher.ini")};
    const QString locked = dir.path() + "/locked";
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root writes in spite of the permissions. The probe finds that out by trying, and the locked
    // folder then drops out of the targets.
    if (!QFile(locked + "/probe").open(QIODevice::WriteOnly)) { // not so for root
        targets.append(locked + "/brux-launcher.ini");
    }
    for (const QString& target : targets) {
        const LauncherRun run =
            runWithoutDisplay({"--config", target, "--jukebox-loops", dir.path()});
        EXPECT_EQ(run.exitCode, 2) << target.toStdString();
        // Only the start is compared, because the reason after the colon depends on the target.
        EXPECT_TRUE(
            run.err.startsWith(QStringLiteral("Cannot write the settings file %1: ").arg(target)))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("already running")) << run.err.toStdString();
    }
    // Write permission is given back so that the temporary folder can be cleared away with all its
    // contents.
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Options that this version acts on say nothing about being unavailable.
TEST(LauncherEntry, OptionsActedOnStayQuiet) {
    QTemporaryDir dir;
    // --jukebox-loops makes this a console run that ends by itself; the other options only have to
    // be accepted without a word.
    const LauncherRun run = runWithoutDisplay(
        {"--config", dir.path() + "/brux-launcher.ini", "--server", "example:1", "--extract",
         "disc.iso", "--local-test", "--queue", "ranked", "--game", "tqb", "--page", "lobby",
         "--upnp-probe", "--lobby", "host", "--auto-update", "--jukebox-loops", dir.path()});
    EXPECT_EQ(run.exitCode, 0);
    // Splitting an empty text would give one empty part, hence SkipEmptyParts. Comparing lists
    // makes a failure print the unwanted lines.
    EXPECT_EQ(run.err.split('\n', Qt::SkipEmptyParts), QStringList());
}

// The window mode without a display says what it needs and which modes run without one.
TEST(LauncherEntry, TheWindowWithoutADisplaySaysSo) {
    QTemporaryDir dir;
    const LauncherRun run = runWithoutDisplay({"--config", dir.path() + "/brux-launcher.ini"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.trimmed(),
              QStringLiteral("BRUXLauncher needs a display (DISPLAY or WAYLAND_DISPLAY is not "
                             "set); the console modes are --help, --help-all, --version, "
                             "--jukebox and --jukebox-loops."));
    // The missing display is noticed before the settings file is created, so the failed start
    // leaves none behind.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/brux-launcher.ini"));
}
