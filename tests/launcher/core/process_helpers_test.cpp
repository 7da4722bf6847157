/*
 * Tries the launcher's process helpers on real processes: ending a game runtime together with the
 * launcher, freezing and thawing a process tree, and finding and raising windows. Smaller tests
 * cover display modes, thread scheduling, an environment switch and cached sounds. The process
 * tests start a helper program or a shell, learn the process ids and then poll the state letter
 * the system reports, because signals take effect some time after they are sent. Processes that
 * may outlive a test are killed by it at the end.
 */
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <thread>

#include "host/proc_tree/proc_tree.h"
#include "host/process_windows/process_windows.h"
#include "launcher/core/display_modes.h"
#include "launcher/core/launcher_job.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/sound_cache.h"
#include "launcher/core/window_helpers.h"

namespace {

// With BRUX_TEST_BIN unset the path becomes "/" plus the name; starting it fails and the calling
// test stops at its first assertion.
QString helper(const char* name) {
    return qEnvironmentVariable("BRUX_TEST_BIN") + QLatin1Char('/') + QLatin1String(name);
}

// Polls for up to 5 s; processes change state asynchronously.
template <typename Condition>
bool eventually(Condition condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the clock, so one that already holds returns at once. The
    // loop sleeps without running Qt events, which means a condition must not depend on any being
    // delivered.
    while (!condition()) {
        if (elapsed.elapsed() > 5000) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

// A zombie counts as gone: it has ended and just waits for its parent to collect it, which may
// take any length of time.
bool gone(qint64 pid) {
    const char state = host::proc_tree::State(pid);
    return state == 0 || state == 'Z';
}

// Zero stands for "no id", which is what the tests assert against before they use one.
struct Started {
    qint64 runtime = 0;
    qint64 child = 0;
};

// Expects one line of four words with the ids in second and fourth place: "a 4100 b 4101" gives
// runtime 4100 and child 4101. On a failed start, a timeout or another word count both ids stay 0.
// The QProcess belongs to the caller, so the helper can go on running after this returns.
Started startJobHelper(QProcess& launcher, const char* mode) {
    launcher.start(helper("launcher_core_job_helper"), {QString::fromLatin1(mode)});
    Started out;
    if (!launcher.waitForStarted() || !launcher.waitForReadyRead(10000)) {
        return out;
    }
    const QList<QByteArray> words = launcher.readLine().trimmed().split(' ');
    if (words.size() == 4) {
        out.runtime = words[1].toLongLong();
        out.child = words[3].toLongLong();
    }
    return out;
}

void killQuietly(qint64 pid) {
    // An id of 0 would signal the test's own process group and -1 every process it may signal, so
    // ids left over from a failed start must not get through.
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace

TEST(LauncherJob, AssignRefusesNoJobAndBadIds) {
    EXPECT_FALSE(assignToJob(nullptr, 1234));
    EXPECT_FALSE(assignToJob(launcherJob(), 0));
    EXPECT_FALSE(assignToJob(launcherJob(), -7));
    // Repeated calls have to give the same job, or processes assigned at different times would end
    // up in different ones.
    EXPECT_EQ(launcherJob(), launcherJob());
}

TEST(LauncherJob, KilledLauncherTakesItsRuntimeWithIt) {
    QProcess launcher;
    const Started started = startJobHelper(launcher, "wait");
    ASSERT_GT(started.runtime, 0);
    EXPECT_FALSE(gone(started.runtime));
    // SIGKILL leaves the launcher no chance to run any code of its own, so the runtime's end
    // cannot depend on the launcher's exit path.
    killQuietly(launcher.processId());
    launcher.waitForFinished();
    EXPECT_TRUE(eventually([&] { return gone(started.runtime); }));
    // This case expects nothing about the runtime's child, so the test ends it.
    killQuietly(started.child);
}

TEST(LauncherJob, OrderlyExitEndsTheRuntimesWholeGroup) {
    QProcess launcher;
    const Started started = startJobHelper(launcher, "exit");
    ASSERT_GT(started.child, 0);
    ASSERT_TRUE(launcher.waitForFinished());
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return gone(started.runtime); }));
    // Unlike the killed launcher above, one that exits normally must take the runtime's child
    // along too.
    EXPECT_TRUE(eventually([&] { return gone(started.child); }));
    killQuietly(started.child);
}

TEST(LauncherJob, AnIdThatNowLeadsAStrangersGroupIsLeftAlone) {
    // A runtime recorded long ago has ended and its id went to an unrelated group leader: here a
    // process in a session of its own whose parent is not this process.
    QProcess shell;
    // setsid makes the sleeping process the leader of a new session and group. The shell prints
    // its id and ends, which leaves it with another parent.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("setsid sleep 60 & echo $!")});
    ASSERT_TRUE(shell.waitForFinished());
    const qint64 stranger = shell.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_GT(stranger, 0);
    ASSERT_TRUE(eventually([&] { return host::proc_tree::State(stranger) == 'S'; }));
    JobHandle job;
    job.record(stranger);
    job.endAll();
    // Gives a wrongly sent signal time to take effect; without the pause the next check could pass
    // too early.
    QThread::msleep(50);
    EXPECT_FALSE(gone(stranger));
    killQuietly(stranger);
}

TEST(ProcessTree, FreezeStopsTheProcessAndItsChildrenOnly) {
    EXPECT_FALSE(freezeProcessTree(-1));
    EXPECT_FALSE(thawProcessTree(0, {}));
    EXPECT_FALSE(bringProcessToFront(0));

    QProcess runtime;
    // The outer bash has two children, a sleep and an inner bash, and the inner one has a sleep of
    // its own. Each "wait" keeps its shell alive as a parent.
    runtime.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("sleep 60 & bash -c 'sleep 60 & wait' & wait")});
    ASSERT_TRUE(runtime.waitForStarted());
    const qint64 pid = runtime.processId();
    QList<qint64> tree;
    qint64 grandchild = 0;
    // The shells fork at their own pace, so this polls until the tree holds the root and both
    // children, three ids, and the inner sleep has been found below one of them.
    ASSERT_TRUE(eventually([&] {
        tree = processTree(pid);
        for (const qint64 child : tree.mid(1)) {
            const auto below = host::proc_tree::Children(child);
            if (!below.empty()) {
                grandchild = below.front();
            }
        }
        return tree.size() == 3 && grandchild > 0;
    }));
    EXPECT_EQ(tree.first(), pid);

    QList<WindowHandle> hidden;
    EXPECT_TRUE(freezeProcessTree(pid, &hidden));
    for (const qint64 process : tree) {
        EXPECT_TRUE(eventually([&] { return host::proc_tree::State(process) == 'T'; })) << process;
    }
    // Looked at after the other three have stopped, so it shows that freezing reaches direct
    // children but not their children.
    EXPECT_NE(host::proc_tree::State(grandchild), 'T');

    EXPECT_TRUE(thawProcessTree(pid, hidden));
    for (const qint64 process : tree) {
        EXPECT_TRUE(eventually([&] { return host::proc_tree::State(process) != 'T'; })) << process;
    }
    for (const qint64 process : tree.mid(1)) {
        killQuietly(process);
    }
    // Killing the inner bash does not end its sleep, so that one is killed by its own id.
    killQuietly(grandchild);
}

TEST(ProcessWindows, FoundHiddenShownAndRaised) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display";
    }
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the helper alone: its window has to be a real X window, whatever platform the tests
    // themselves run on.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(env);
    app.start(helper("launcher_core_window_helper"));
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(app.waitForReadyRead(10000));
    const qint64 pid = app.processId();

    // The owned dialog is not listed.
    const QList<WindowHandle> windows = processWindows({pid});
    ASSERT_EQ(windows.size(), 1);
    // Gives false both for a hidden window and for one that is not listed, which is why the end of
    // the test asks Exists() instead.
    const auto visible = [](WindowHandle id) {
        for (const auto& window : host::process_windows::TopLevelWindows()) {
            if (window.id == id) {
                return window.visible;
            }
        }
        return false;
    };
    EXPECT_TRUE(visible(windows.first()));
    EXPECT_TRUE(bringProcessToFront(pid));
    EXPECT_EQ(foregroundWindow(), windows.first());

    setBackgroundMode(true);
    EXPECT_FALSE(forceForeground(windows.first()));
    // Switched back at once, since the mode lies outside this test's objects and would stay on for
    // whatever follows.
    setBackgroundMode(false);

    QList<WindowHandle> hidden;
    // Freezing also hides the windows and reports which ones; thawing needs that same list to show
    // them again.
    EXPECT_TRUE(freezeProcessTree(pid, &hidden));
    EXPECT_EQ(hidden, windows);
    EXPECT_FALSE(visible(windows.first()));
    EXPECT_TRUE(processWindows({pid}).isEmpty());
    EXPECT_TRUE(thawProcessTree(pid, hidden));
    EXPECT_TRUE(eventually([&] { return visible(windows.first()); }));

    app.kill();
    app.waitForFinished();
    // A window that is gone is skipped.
    EXPECT_TRUE(eventually([&] { return !host::process_windows::Exists(windows.first()); }));
    EXPECT_FALSE(thawProcessTree(pid, hidden));
}

TEST(DisplayModes, OrderedOnceEachAndLargeEnough) {
    const QList<QSize> given = {{1280, 720}, {1920, 1080}, {640, 400}, {1920, 1080},
                                {1440, 900}, {1600, 810},  {640, 480}, {800, 600}};
    // 1920x1080 is given twice and kept once, and 640x400 is dropped while 640x480 stays. 1600x810
    // and 1440x900 both have 1,296,000 pixels, and the wider one comes first.
    EXPECT_EQ(orderDisplayModes(given),
              QList<QSize>(
                  {{1920, 1080}, {1600, 810}, {1440, 900}, {1280, 720}, {800, 600}, {640, 480}}));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        EXPECT_TRUE(displayModes().isEmpty());
        EXPECT_FALSE(currentDesktopMode().isValid());
        return;
    }
    EXPECT_FALSE(displayModes().isEmpty());
    EXPECT_TRUE(currentDesktopMode().isValid());
    EXPECT_FALSE(primaryMonitorDevice().isEmpty());
}

TEST(BackgroundThread, IdleSchedulingForTheCallingThreadOnly) {
    // -1 is no scheduling policy, so a value that was not filled in fails the checks.
    int during = -1;
    int after = -1;
    std::thread worker([&] {
        setBackgroundThreadMode(true);
        // Id 0 asks about the calling thread, so the same call gives the worker's policy here and
        // the main thread's at the end.
        during = sched_getscheduler(0);
        setBackgroundThreadMode(false);
        after = sched_getscheduler(0);
    });
    worker.join();
    EXPECT_EQ(during, SCHED_IDLE);
    EXPECT_EQ(after, SCHED_OTHER);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST(SmartAppControl, ReadFromTheEnvironmentOnly) {
    qunsetenv("BRUX_SMART_APP_CONTROL");
    EXPECT_EQ(smartAppControlState(), -1);
    qputenv("BRUX_SMART_APP_CONTROL", "1");
    EXPECT_EQ(smartAppControlState(), 1);
    qputenv("BRUX_SMART_APP_CONTROL", "on");
    // Three results: -1 when the variable is unset, 1 for "1", and 0 for another text such as
    // "on".
    EXPECT_EQ(smartAppControlState(), 0);
}

TEST(CachedSound, PlaysFromMemoryOnceRead) {
    QTemporaryDir dir;
    const QString output = dir.path() + "/audio.raw";
    // SDL's disk driver writes the mixed sound to a file, so no sound device is needed. The
    // variables have to be set before the first sound opens the audio output.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", output.toLocal8Bit());
    qputenv("SDL_DISKAUDIODELAY", "1");

    EXPECT_FALSE(playCachedSound(dir.path() + "/missing.wav"));
    // Asked twice on purpose: a failed read must not be remembered as a sound that can be played.
    EXPECT_FALSE(playCachedSound(dir.path() + "/missing.wav"));
    EXPECT_TRUE(playCachedSound(QStringLiteral(":/sounds/match-found.wav")));
    // The bytes are cached: a copy whose file is gone still plays.
    const QString copy = dir.path() + "/copy.wav";
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/sounds/match-found.wav"), copy));
    EXPECT_TRUE(playCachedSound(copy));
    QFile::remove(copy);
    EXPECT_TRUE(playCachedSound(copy));

    QFile file(output);
    // Sounds play on after the call returns, so the file keeps growing; there has to be enough of
    // it before its bytes are judged.
    ASSERT_TRUE(eventually([&] { return QFileInfo(output).size() > 20000; }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_GT(written.count('\0'), 0);
    EXPECT_LT(written.count('\0'), written.size()); // not silence
}
