/*
 * Runs real child processes through GameProcess and checks what passes between launcher and game:
 * environment and arguments go in at the start, commands go through cmd.txt, and answers come back
 * through status.txt, the output and the exit. The child is a fake runtime that notes what it saw
 * in env.txt, args.txt and parsed.txt in its session folder, and FAKE_RUNTIME_ variables steer it.
 * A linked start sets up the command and status files, an unlinked one does not. Results arrive as
 * signals, so the tests wait for a condition after each step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/games/command_file.h"
#include "launcher/games/game_process.h"
#include "launcher/games/game_texts.h"
#include "launcher/games/session_folders.h"
#include "tests/launcher/games/games_test_support.h"
#include "tests/launcher/no_write_rights.h"

using namespace gamestest;

namespace {

// Turns the child's env.txt into a map. Each line is cut at its first '=', so a value may contain
// more of them; a line without a name or without '=' is skipped.
QMap<QString, QString> readEnvironment(const QString& sessionDir) {
    QMap<QString, QString> env;
    const QList<QByteArray> lines = readAll(sessionDir + QStringLiteral("/env.txt")).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            env.insert(QString::fromUtf8(line.left(equals)),
                       QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    return env;
}

// Empty parts are dropped, so the line break at the end of a file does not count as a line of its
// own.
QStringList readLines(const QString& path) {
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Collects a process's signals for later checks. The connections hold this object's address, so it
// must not be copied or moved once attached, and it has to be attached before start() to see
// "starting".
struct Recorder {
    QStringList statuses;
    QStringList output;
    int exits = 0;
    int exitCode = -1;
    bool crashed = false;

    void attach(GameProcess& process) {
        QObject::connect(&process, &GameProcess::statusChanged,
                         [this](const QString& line) { statuses.append(line); });
        QObject::connect(&process, &GameProcess::outputLine,
                         [this](const QString& line) { output.append(line); });
        QObject::connect(&process, &GameProcess::exited, [this](int code, bool crash) {
            // Exits are counted and not just flagged, so a test can ask for exactly one. The code
            // starts at -1, which tells "no exit yet" from an exit with 0.
            ++exits;
            exitCode = code;
            crashed = crash;
        });
    }
};

// Shorter waits for the tests: an untaken command may be replaced after 400 ms, and a runtime that
// does not quit is killed 2 seconds after stop().
GameProcess::Timing fastTiming() {
    GameProcess::Timing timing;
    timing.holdMs = 400;
    timing.stopKillMs = 2000;
    return timing;
}

} // namespace

class GameProcessEnvironment : public ::testing::TestWithParam<bool> {};

// The environment table, linked and unlinked, checked in the child's own environment.
TEST_P(GameProcessEnvironment, ChildSeesTheTable) {
    const bool linked = GetParam();
    testRoot();
    qputenv("BRUX_DEV_PASSWORD", "secret-one");
    // Both passwords are in the launcher's own environment, which a child would inherit. The
    // second has a name of its own, so the launcher has to be told of it to keep it from the game.
    qputenv("OTHER_PASSWORD", "secret-two");
    GameProcess::setPasswordVariable(QStringLiteral("OTHER_PASSWORD"));
    // 500 is above the range: the child has to see 200 in BRUX_BRIGHTNESS.
    settings::setValue(QStringLiteral("display/brightness"), 500);
    settings::setValue(QStringLiteral("display/volume_music"), 40);
    const QString exe = makeRuntimeFolder(QStringLiteral("env"));
    GameProcess process(QStringLiteral("tqb"), 1);
    process.extraEnvironment().insert(QStringLiteral("BRUX_DISPLAY"), QStringLiteral("windowed"));
    process.extraEnvironment().insert(QStringLiteral("BRUX_TRAINING"), QStringLiteral("1"));
    // A slow boot of 400 ms leaves time to see "booting" before "ready" replaces it in the status
    // file.
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_BOOT_MS"),
                                      QStringLiteral("400"));
    Recorder recorder;
    recorder.attach(process);
    QString error;
    ASSERT_TRUE(process.start(exe, &error, linked)) << error.toStdString();
    // The status is checked with no wait in between, so "starting" is reported from within start()
    // itself.
    EXPECT_EQ(recorder.statuses.value(0), QStringLiteral("starting"));
    const QString session = process.sessionDir();
    // pid.txt serves as the sign that the child has written its notes; env.txt and args.txt are
    // read right after it appears.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(session + QStringLiteral("/pid.txt")); }));

    const QMap<QString, QString> env = readEnvironment(session);
    const QString dir = settings::dir();
    // These hold for linked and unlinked starts alike. Values the test does not set, such as most
    // volumes at 100, show the defaults, and the windowed display shows that extraEnvironment
    // reaches the child.
    const QMap<QString, QString> always = {
        {"BRUX_GAME", "tqb"},
        {"BRUX_SESSION_DIR", session},
        {"BRUX_INSTANCE", "1"},
        {"BRUX_LOG", session + "/game.log"},
        {"XBE_CAPTURE_DIR", session + "/captures"},
        {"BRUX_DISPLAY", "windowed"},
        {"BRUX_RESOLUTION", "desktop"},
        {"BRUX_VSYNC", "1"},
        {"BRUX_ADAPTIVE_SYNC", "0"},
        {"BRUX_STRETCH_4X3", "1"},
        {"BRUX_BRIGHTNESS", "200"},
        {"BRUX_FRAMEDATA", "1"},
        {"BRUX_VOLUME_MASTER", "100"},
        {"BRUX_VOLUME_MUSIC", "40"},
        {"BRUX_VOLUME_ENVIRONMENT", "100"},
        {"BRUX_VOLUME_ANNOUNCER", "100"},
        {"BRUX_VOLUME_EFFECTS", "100"},
        {"BRUX_VOLUME_VOICES", "100"},
        {"BRUX_DISPLAY_FILE", dir + "/display.txt"},
        {"XBE_CONTROLS", dir + "/controls.toml"},
        {"BRUX_JUKEBOX", dir + "/jukebox-tqb.txt"},
        {"BRUX_TRAINING", "1"},
        {"FAKE_RUNTIME_BOOT_MS", "400"},
    };
    for (auto it = always.cbegin(); it != always.cend(); ++it) {
        EXPECT_EQ(env.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/display.txt")));
    EXPECT_FALSE(env.contains(QStringLiteral("BRUX_DEV_PASSWORD")));
    EXPECT_FALSE(env.contains(QStringLiteral("OTHER_PASSWORD")));
    // value() gives an empty string for a name that is not in the map, so for an unlinked start
    // these checks accept a variable that is absent.
    EXPECT_EQ(env.value(QStringLiteral("BRUX_NET")), linked ? QStringLiteral("1") : QString());
    EXPECT_EQ(env.value(QStringLiteral("BRUX_CMD")), linked ? session + "/cmd.txt" : QString());
    EXPECT_EQ(env.value(QStringLiteral("BRUX_STATUS")),
              linked ? session + "/status.txt" : QString());
    // The launcher passes {match} on as it stands and does not fill it in.
    EXPECT_EQ(env.value(QStringLiteral("TQB_NET_LOG")),
              linked ? session + "/net-{match}.log" : QString());
    EXPECT_EQ(readLines(session + QStringLiteral("/args.txt")),
              linked ? QStringList{QStringLiteral("--autostart")} : QStringList());

    if (linked) {
        ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
        EXPECT_EQ(recorder.statuses.mid(0, 3), (QStringList{"starting", "booting", "ready"}));
    }
    // A linked runtime is asked to quit through its command file, so it ends by itself with code
    // 0. An unlinked one has no such file, and how it ends is left open here.
    process.stop();
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    EXPECT_EQ(process.status(), QStringLiteral("exited"));
    EXPECT_EQ(recorder.statuses.last(), QStringLiteral("exited"));
    if (linked) {
        EXPECT_EQ(recorder.exitCode, 0);
        EXPECT_FALSE(recorder.crashed);
        EXPECT_TRUE(recorder.statuses.contains(QStringLiteral("quitting")));
        EXPECT_EQ(readLines(session + QStringLiteral("/parsed.txt")), QStringList{"quit"});
    }
    EXPECT_TRUE(launcherLogText().contains(QStringLiteral("game tqb/1: started ")));
}

// The generator names the two runs Linked and Unlinked, where googletest would otherwise number
// them.
INSTANTIATE_TEST_SUITE_P(LinkedAndUnlinked, GameProcessEnvironment, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Linked" : "Unlinked"; });

TEST(GameProcess, KeepsANetplayLogVariableTheLauncherHas) {
    testRoot();
    // A value already in the launcher's environment wins over the session's own net log path.
    qputenv("TQB_NET_LOG", "/somewhere/net.log");
    const QString exe = makeRuntimeFolder(QStringLiteral("netlog"));
    GameProcess process(QStringLiteral("tqb"), 2);
    // The error pointer may be null when the caller does not want the text.
    ASSERT_TRUE(process.start(exe, nullptr, true));
    const QString session = process.sessionDir();
    EXPECT_TRUE(session.endsWith(QStringLiteral("-tqb-2")));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(session + QStringLiteral("/pid.txt")); }));
    EXPECT_EQ(readEnvironment(session).value(QStringLiteral("TQB_NET_LOG")),
              QStringLiteral("/somewhere/net.log"));
    EXPECT_EQ(readEnvironment(session).value(QStringLiteral("BRUX_INSTANCE")), QStringLiteral("2"));
    process.kill();
    ASSERT_TRUE(waitUntil([&] { return !process.isRunning(); }));
}

// A script runtime: no asset checks, run by the configured Python with -u and the script.
TEST(GameProcess, RunsAPythonRuntime) {
    testRoot();
    settings::setValue(QStringLiteral("tools/python"), QStringLiteral("python3"));
    const QString folder = rootPath(QStringLiteral("py"));
    QDir().mkpath(folder);
    const QString script = folder + QStringLiteral("/tqb_fake.py");
    QFile::copy(fakeRuntimeScript(), script);
    GameProcess process(QStringLiteral("tqb"), 1);
    Recorder recorder;
    recorder.attach(process);
    QString error;
    ASSERT_TRUE(process.start(script, &error, true)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
    // Even a linked start gives a script no --autostart; that argument is for runtime programs.
    EXPECT_TRUE(readLines(process.sessionDir() + QStringLiteral("/args.txt")).isEmpty());
    EXPECT_EQ(readEnvironment(process.sessionDir()).value(QStringLiteral("BRUX_NET")),
              QStringLiteral("1"));
    process.sendCommand(QStringLiteral("start game=tqb mode=versus match=py1"));
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("in_match match=py1"); }));
    EXPECT_TRUE(readAll(process.sessionDir() + QStringLiteral("/game.log"))
                    .contains("link: status starting match=py1"));
    // The runtime's complaint about an unknown word comes back as an ordinary status. The process
    // keeps running, so the stop below still ends in "exited".
    process.sendCommand(QStringLiteral("dance"));
    ASSERT_TRUE(
        waitUntil([&] { return process.status() == QLatin1String("error bad command dance"); }));
    process.stop();
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    EXPECT_EQ(process.status(), QStringLiteral("exited"));
    // With -u Python does not buffer its output, so lines reach the launcher as they are printed
    // and not in a lump at the end.
    EXPECT_TRUE(launcherLogText().contains(QStringLiteral("-u ") + script));
}

TEST(GameProcess, StartFailuresExplainThemselves) {
    testRoot();
    struct Case {
        QString exe;
        QString text;
    };
    const QString noAssets =
        makeRuntimeFolder(QStringLiteral("bare"), QStringLiteral("TQB"), false);
    const QString missing = rootPath(QStringLiteral("nowhere/TQB"));
    // An empty path leaves nothing between the colon and the full stop, hence the odd ": ." in the
    // first text. The last case has a program but no assets, so it gets past the first check and
    // fails at the next.
    const QList<Case> cases = {
        {QString(),
         QStringLiteral("Game executable not found: . Build the game first or set its path in "
                        "Settings.")},
        {missing, QStringLiteral("Game executable not found: %1. Build the game first or set its "
                                 "path in Settings.")
                      .arg(missing)},
        {noAssets, QStringLiteral("The game's files are not there yet: open Build game and "
                                  "extract your disc first.")},
    };
    for (const Case& c : cases) {
        GameProcess process(QStringLiteral("tqb"), 1);
        QString error;
        EXPECT_FALSE(process.start(c.exe, &error, true));
        EXPECT_EQ(error, c.text);
        // A refused start leaves no trace: no session folder is made and no "starting" is set.
        EXPECT_TRUE(process.sessionDir().isEmpty());
        EXPECT_TRUE(process.status().isEmpty());
        process.sendCommand(QStringLiteral("park")); // dropped: no command file yet
    }
    // An .iso in the assets is enough; so is an assets folder two levels up.
    const QString exe =
        makeRuntimeFolder(QStringLiteral("iso/out/bin"), QStringLiteral("TQB"), false);
    writeAll(rootPath(QStringLiteral("iso/assets/GAME.ISO")), "x");
    GameProcess process(QStringLiteral("tqb"), 1);
    EXPECT_TRUE(process.start(exe, nullptr, false));
    process.kill();
    EXPECT_TRUE(waitUntil([&] { return !process.isRunning(); }));
}

// A folder the player has no right to write is named with what to do: the game's own folder
// (its code, saves, logs and crash reports) and the sessions folder.
TEST(GameProcess, FoldersThatCannotBeWrittenAreNamedWithWhatToDo) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("locked"));
    const QString folder = QFileInfo(exe).absolutePath();
    {
        // The guard lives for this block, so the game's folder is locked for the first half of the
        // test and not for the second.
        const NoWriteRights locked(folder);
        GameProcess process(QStringLiteral("tqb"), 1);
        QString error;
        EXPECT_FALSE(process.start(exe, &error, true));
        EXPECT_EQ(error, QStringLiteral("The folder %1 cannot be written: you have no right to "
                                        "write to it. The game keeps its code, saves, logs and "
                                        "crash reports beside its program. Choose a game folder "
                                        "of your own: in Settings, GAME FOLDERS, set the game's "
                                        "Executable to a place in a folder you own (the game's "
                                        "files go beside it), or install BRUX Rodado into a "
                                        "folder you own.")
                             .arg(QDir::toNativeSeparators(folder)));
        EXPECT_TRUE(process.sessionDir().isEmpty());
    }
    const QString sessions = settings::sessionsDir();
    // The sessions folder must exist before its rights can be taken away. The game gets a writable
    // folder of its own, so the sessions folder is left as the one possible cause.
    QDir().mkpath(sessions);
    const QString free = makeRuntimeFolder(QStringLiteral("free"));
    const NoWriteRights locked(sessions);
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    EXPECT_FALSE(process.start(free, &error, true));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The folder %1 cannot be written: you have no "
                                                "right to write to it. Each game's log and "
                                                "captures go there")
                                     .arg(QDir::toNativeSeparators(sessions))))
        << error.toStdString();
}

TEST(GameProcess, StartingARunningProcessChangesNothing) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("twice"));
    GameProcess process(QStringLiteral("tqb"), 1);
    ASSERT_TRUE(process.start(exe, nullptr, true));
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
    const QString session = process.sessionDir();
    const qint64 pid = process.processId();
    // A second start answers true, as the game is running, but must not make a new session folder
    // or child: folder, process id and status stay the same.
    EXPECT_TRUE(process.start(exe, nullptr, true));
    EXPECT_EQ(process.sessionDir(), session);
    EXPECT_EQ(process.processId(), pid);
    EXPECT_EQ(process.status(), QStringLiteral("ready"));
}

// Three commands 100 ms apart to a runtime that has not taken the first: the first is written,
// the third replaces the second, and it goes out once cmd.txt is taken.
TEST(GameProcessCommands, HeldCommandIsTheLatestAndGoesOutWhenTaken) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("pending"));
    const QString hold = rootPath(QStringLiteral("pending/hold"));
    writeAll(hold, "");
    GameProcess process(QStringLiteral("tqb"), 1);
    // The default hold time is used on purpose. It has to outlast the two pauses below, or a held
    // command would overwrite the first one before the check.
    process.setTiming(GameProcess::Timing());
    // The variable names a file, and while that file exists the fake runtime leaves cmd.txt alone.
    // Removing the file lets it go on.
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_HOLD"), hold);
    ASSERT_TRUE(process.start(exe, nullptr, true));
    const QString session = process.sessionDir();
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
    process.sendCommand(QStringLiteral("start mode=versus match=one"));
    // A condition that is never true turns waitUntil into a plain pause of 100 ms, so its result
    // is of no interest.
    waitUntil([] { return false; }, 100);
    process.sendCommand(QStringLiteral("start mode=versus match=two"));
    waitUntil([] { return false; }, 100);
    process.sendCommand(QStringLiteral("start mode=versus match=three"));
    // On disk there is still the first command. The second was held in memory and has been
    // replaced there by the third, so it will never be written.
    EXPECT_EQ(readAll(session + QStringLiteral("/cmd.txt")), "start mode=versus match=one\n");
    QFile::remove(hold);
    // Two lines are expected from three commands: the runtime takes "one", and the launcher then
    // writes the held "three".
    ASSERT_TRUE(
        waitUntil([&] { return readLines(session + QStringLiteral("/parsed.txt")).size() == 2; }));
    // The fake runtime notes a command as its word and then its fields sorted by name, with tabs
    // between, so match comes before mode whatever order was sent.
    EXPECT_EQ(readLines(session + QStringLiteral("/parsed.txt")),
              (QStringList{"start\tmatch=one\tmode=versus", "start\tmatch=three\tmode=versus"}));
    ASSERT_TRUE(
        waitUntil([&] { return process.status() == QLatin1String("in_match match=three"); }));
}

// A runtime that never takes: the held command replaces the untaken one once it is old enough.
TEST(GameProcessCommands, UntakenCommandIsOverwrittenAfterTheHoldTime) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("never"));
    const QString hold = rootPath(QStringLiteral("never/hold"));
    writeAll(hold, "");
    GameProcess process(QStringLiteral("tqb"), 1);
    process.setTiming(fastTiming());
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_HOLD"), hold);
    ASSERT_TRUE(process.start(exe, nullptr, true));
    const QString session = process.sessionDir();
    // Nothing is waiting, so this command is written at once. The next one finds it untaken and is
    // held until the 400 ms are over.
    process.sendCommand(QStringLiteral("park"));
    process.sendCommand(QStringLiteral("start remote=203.0.113.7:7001 delay=2"));
    EXPECT_EQ(readAll(session + QStringLiteral("/cmd.txt")), "park\n");
    ASSERT_TRUE(waitUntil([&] {
        return readAll(session + QStringLiteral("/cmd.txt")) ==
               "start remote=203.0.113.7:7001 delay=2\n";
    }));
    // The command file needs the real address, but the launcher's log may show only "(hidden)" in
    // its place.
    EXPECT_TRUE(launcherLogText().contains(
        QStringLiteral("game tqb/1: cmd start remote=(hidden) delay=2")));
    EXPECT_FALSE(launcherLogText().contains(QStringLiteral("203.0.113.7")));
    // After stop a held command is never written.
    process.sendCommand(QStringLiteral("park"));
    // The command just sent is still held, as the start line lies untaken in cmd.txt. stop() drops
    // it and writes quit over the file without waiting; the second stop() changes nothing.
    process.stop();
    process.stop();
    EXPECT_EQ(readAll(session + QStringLiteral("/cmd.txt")), "quit\n");
    // The runtime can read again from here and has to take quit before the 2 seconds from stop()
    // are over, or it would be killed and parsed.txt would stay without it.
    QFile::remove(hold);
    Recorder recorder;
    recorder.attach(process);
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    EXPECT_EQ(readLines(session + QStringLiteral("/parsed.txt")), QStringList{"quit"});
    EXPECT_EQ(process.status(), QStringLiteral("exited"));
}

TEST(GameProcessCommands, RuntimeThatIgnoresQuitIsKilled) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("stubborn"));
    GameProcess process(QStringLiteral("tqb"), 1);
    GameProcess::Timing timing = fastTiming();
    // The hold file stays to the end of this test, so quit is never read and the 300 ms run out.
    timing.stopKillMs = 300;
    process.setTiming(timing);
    const QString hold = rootPath(QStringLiteral("stubborn/hold"));
    writeAll(hold, "");
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_HOLD"), hold);
    Recorder recorder;
    recorder.attach(process);
    ASSERT_TRUE(process.start(exe, nullptr, true));
    process.stop();
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    // The kill ends the process by a signal, which counts as a crash. The status is "exited" all
    // the same, because the end was asked for.
    EXPECT_TRUE(recorder.crashed);
    EXPECT_EQ(process.status(), QStringLiteral("exited"));
}

// The game's "question: " log lines tell while it waits for the player's answer; the end of the
// game ends the question too.
TEST(GameProcessCommands, AQuestionInTheGamesOutputIsFollowed) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("asking"));
    // The doubled backslashes send the two characters \n, which the fake runtime turns into line
    // breaks. An answer ends the first question and the end of the game the second; the third line
    // speaks of a question but is marked "message: ", so it changes nothing.
    const struct {
        const char* print;
        QList<bool> changes;
    } cases[] = {
        {"[    1.000] question: The game code is ready. Start the game now?\\n"
         "[    2.000] question: answered no\\n",
         {true, false}},
        {"[    1.000] question: Start it anyway?\\n", {true, false}},
        {"[    1.000] message: Test: no question\\n", {}},
    };
    for (const auto& c : cases) {
        GameProcess process(QStringLiteral("tqb"), 1);
        process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_PRINT"),
                                          QString::fromLatin1(c.print));
        process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_EXIT"), QStringLiteral("0"));
        QList<bool> changes;
        QObject::connect(&process, &GameProcess::askingChanged,
                         [&changes](bool asking) { changes.append(asking); });
        bool ended = false;
        QObject::connect(&process, &GameProcess::exited, [&ended] { ended = true; });
        // The start is unlinked, so the question is followed from the output alone, with no status
        // file.
        ASSERT_TRUE(process.start(exe, nullptr, false));
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_EQ(changes, c.changes) << c.print;
        EXPECT_FALSE(process.asking());
    }
}

TEST(GameProcessCommands, OwnEndIsAnErrorExitAndOutputIsSplitIntoLines) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("self"));
    GameProcess process(QStringLiteral("tqb"), 1);
    // The text becomes three pieces: "a" with a carriage return, a line of blanks, and "b" without
    // a line break. The first is reported trimmed, the second is dropped and the unfinished third
    // is not reported.
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_PRINT"),
                                      QStringLiteral("a\\r\\n  \\nb"));
    process.extraEnvironment().insert(QStringLiteral("FAKE_RUNTIME_EXIT"), QStringLiteral("0"));
    Recorder recorder;
    recorder.attach(process);
    ASSERT_TRUE(process.start(exe, nullptr, false));
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    EXPECT_EQ(recorder.output, QStringList{"a"});
    EXPECT_EQ(recorder.exitCode, 0);
    // Nobody called stop(), so the end is an error even with exit code 0.
    EXPECT_EQ(process.status(), QStringLiteral("error exited"));
    EXPECT_EQ(recorder.statuses, (QStringList{"starting", "error exited"}));
    EXPECT_TRUE(launcherLogText().contains(QStringLiteral("game tqb/1: exited with code 0\n")));
}

TEST(GameProcessSessions, StartKeepsTheThirtyNewestThenAddsItsOwn) {
    testRoot();
    const QString sessions = settings::dir() + QStringLiteral("/sessions");
    // Folders from earlier runs would upset the exact count below.
    QDir(sessions).removeRecursively();
    for (int i = 0; i < 35; ++i) {
        const QString folder = sessions + QStringLiteral("/old-%1").arg(i, 2, 10, QLatin1Char('0'));
        // The file goes in before the folder's time is set, because creating it changes that time.
        // old-00 ends up 24 hours back and old-34 is 34 minutes newer.
        writeAll(folder + QStringLiteral("/game.log"), "x");
        // old-00 is the least recently modified
        std::filesystem::last_write_time(folder.toStdString(),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(24) + std::chrono::minutes(i));
    }
    const QString exe = makeRuntimeFolder(QStringLiteral("prune"));
    GameProcess process(QStringLiteral("tqb"), 1);
    ASSERT_TRUE(process.start(exe, nullptr, false));
    const QStringList left =
        QDir(sessions).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The 35 old folders are cut to the 30 newest, which removes old-00 to old-04, and the
    // session's own folder makes 31. Pruning after adding would leave 30.
    EXPECT_EQ(left.size(), 31);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(left.contains(QStringLiteral("old-%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    EXPECT_TRUE(left.contains(QStringLiteral("old-05")));
    EXPECT_TRUE(left.contains(QFileInfo(process.sessionDir()).fileName()));
    process.kill();
    ASSERT_TRUE(waitUntil([&] { return !process.isRunning(); }));
}

TEST(GameProcessSessions, TwoStartsInOneSecondGetTwoFolders) {
    testRoot();
    const QString sessions = rootPath(QStringLiteral("same-second"));
    // Both calls get the same moment, so the clash is certain and does not depend on the test
    // being quick. The second folder gets "-2" after the instance number.
    const QDateTime now = QDateTime::currentDateTime();
    const QString first = makeSessionFolder(sessions, QStringLiteral("tqb"), 1, now);
    const QString second = makeSessionFolder(sessions, QStringLiteral("tqb"), 1, now);
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    EXPECT_EQ(QFileInfo(first).fileName(), stamp + QStringLiteral("-tqb-1"));
    EXPECT_EQ(QFileInfo(second).fileName(), stamp + QStringLiteral("-tqb-1-2"));
    // Its command file carries the meeting secret: no other user may look in.
    EXPECT_EQ(QFileInfo(first).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}

// The launcher dies by SIGKILL: its runtime goes with it.
TEST(GameProcessGroup, KilledLauncherEndsItsRuntime) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("orphan"));
    QProcess launcher;
    // The stub stands in for the launcher: it gets a settings file and the program to start, and
    // prints the process id of its runtime as its first line.
    launcher.start(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/games_launcher_stub"),
                   {rootPath(QStringLiteral("stub-config/brux-launcher.ini")), exe});
    ASSERT_TRUE(launcher.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return launcher.canReadLine(); }));
    const qint64 runtime = launcher.readLine().trimmed().toLongLong();
    // toLongLong gives 0 for text that is not a number, so an error message from the stub stops
    // the test here.
    ASSERT_GT(runtime, 0);
    const QString proc = QStringLiteral("/proc/%1/stat").arg(runtime);
    // The state letter in /proc stat comes after the name in parentheses, as in "77 (TQB) S 1".
    // The name may itself hold a ')', so the last one is searched for. Z is a process that has
    // ended but has not been collected by its parent, and counts as dead.
    const auto alive = [&] {
        const QByteArray stat = readAll(proc);
        const qsizetype close = stat.lastIndexOf(')');
        return !stat.isEmpty() && close > 0 && stat.mid(close + 2, 1) != "Z";
    };
    ASSERT_TRUE(alive());
    // SIGKILL leaves the stub no chance to clean up, so whatever ends the runtime has to be
    // arranged while the stub is still alive.
    launcher.kill();
    ASSERT_TRUE(launcher.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return !alive(); }, 5000));
}

TEST(GameProcess, ProgramThatCannotStart) {
    testRoot();
    // The script exists, so the checks before the start pass and the failure comes from launching
    // the interpreter.
    settings::setValue(QStringLiteral("tools/python"), QStringLiteral("/nonexistent/python"));
    // The variable sets the Smart App Control state the launcher sees, so its advice is added as
    // the last line of the error and the log notes state 1.
    qputenv("BRUX_SMART_APP_CONTROL", "1");
    const QString folder = rootPath(QStringLiteral("nopython"));
    QDir().mkpath(folder);
    QFile::copy(fakeRuntimeScript(), folder + QStringLiteral("/fake.py"));
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    EXPECT_FALSE(process.start(folder + QStringLiteral("/fake.py"), &error, true));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not start /nonexistent/python: ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QLatin1Char('\n') + smartAppControlMessage(true)));
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.processId(), 0);
    EXPECT_FALSE(process.sessionDir().isEmpty()); // the session folder stays
    EXPECT_TRUE(launcherLogText().contains(
        QStringLiteral("game tqb/1: could not start /nonexistent/python: ")));
    EXPECT_TRUE(launcherLogText().contains(QStringLiteral("(Smart App Control 1)")));
}

// A start line built from a server message with hostile values, as the runtime reads it.
TEST(GameProcessCommands, StartLineReachesTheRuntimeWordForWord) {
    testRoot();
    const QString exe = makeRuntimeFolder(QStringLiteral("startline"));
    GameProcess process(QStringLiteral("tqb"), 1);
    ASSERT_TRUE(process.start(exe, nullptr, true));
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
    QJsonObject match;
    match.insert(QStringLiteral("game"), QStringLiteral("tqb"));
    match.insert(QStringLiteral("mode"), QStringLiteral("versus"));
    match.insert(QStringLiteral("match"), QStringLiteral("m-77"));
    match.insert(QStringLiteral("remote"), QStringLiteral("127.0.0.1:7002"));
    // The names carry what separates fields and commands: a space, a tab and a line break. Kept as
    // they are, "match=evil" would be a field of its own and "quit" a second command.
    match.insert(QStringLiteral("p1_name"), QStringLiteral("Ann match=evil\nquit"));
    match.insert(QStringLiteral("p2_name"), QStringLiteral("Bo\tremote=6.6.6.6:1"));
    QString line;
    ASSERT_TRUE(matchStartLine(match, 7001, 2, QStringLiteral("127.0.0.1:5555"), QString(), &line));
    process.sendCommand(line);
    ASSERT_TRUE(
        waitUntil([&] { return process.status() == QLatin1String("in_match match=m-77"); }));
    const QStringList parsed = readLines(process.sessionDir() + QStringLiteral("/parsed.txt"));
    // One parsed line shows that the line break in the first name did not start another command.
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_EQ(parsed[0],
              QStringLiteral("start\tdelay=2\tfeed=127.0.0.1:5555\tgame=tqb\tlocal_port=7001"
                             "\tmatch=m-77\tmode=versus\tp1=-\tp1_name=Ann_match=evil_quit"
                             "\tp1_rank=-\tp2=-\tp2_name=Bo_remote=6.6.6.6:1\tp2_rank=-"
                             "\tranked=0\tremote=127.0.0.1:7002\trounds=3\tseed=0\tside=0"
                             "\ttraps=1"));
}

// The launcher's reading of status.txt, with a runtime that leaves the file to the test.
TEST(GameProcessCommands, StatusLinesAreTrimmedAndReportedOnce) {
    testRoot();
    settings::setValue(QStringLiteral("tools/python"), QStringLiteral("python3"));
    const QString script = rootPath(QStringLiteral("quiet/quiet.py"));
    // This script never touches status.txt and sleeps longer than the test lasts, so each status
    // below comes from the test's own writes.
    writeAll(script, "import time\ntime.sleep(60)\n");
    GameProcess process(QStringLiteral("tqb"), 1);
    Recorder recorder;
    recorder.attach(process);
    ASSERT_TRUE(process.start(script, nullptr, true));
    const QString status = process.sessionDir() + QStringLiteral("/status.txt");
    // That nothing is reported cannot be waited for, so the test gives the launcher 300 ms to
    // notice each write before the next one replaces it.
    const auto settle = [] { waitUntil([] { return false; }, 300); };
    writeFileAtomic(status, "ready\r\n");
    ASSERT_TRUE(waitUntil([&] { return process.status() == QLatin1String("ready"); }));
    // Without its line end this is the same "ready" as before, so it must not be reported again.
    writeFileAtomic(status, "ready\n");
    settle();
    writeFileAtomic(status, "");
    settle();
    // Only the first line counts. It is blank here, so the status stays "ready" and the in_match
    // below it is ignored.
    writeFileAtomic(status, "\nin_match match=x\n");
    settle();
    EXPECT_EQ(recorder.statuses, (QStringList{"starting", "ready"}));
    writeFileAtomic(status, "  result winner=2 p1_rounds=0 p2_rounds=2 match=x \nsecond line\n");
    // statusWord() is the first word of the status; the whole trimmed line stays available from
    // status().
    ASSERT_TRUE(waitUntil([&] { return process.statusWord() == QLatin1String("result"); }));
    EXPECT_EQ(process.status(), QStringLiteral("result winner=2 p1_rounds=0 p2_rounds=2 match=x"));
    EXPECT_TRUE(launcherLogText().contains(
        QStringLiteral("game tqb/1: status result winner=2 p1_rounds=0 p2_rounds=2 match=x\n")));
    process.kill();
    ASSERT_TRUE(waitUntil([&] { return recorder.exits == 1; }));
    EXPECT_EQ(process.status(), QStringLiteral("exited"));
}
