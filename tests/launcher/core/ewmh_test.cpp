// Other processes' windows under a window manager (EWMH): a private Xvfb display with openbox,
// so the client list, the active window and withdrawn and minimised windows are the manager's.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/process_windows/process_windows.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"
#include "launcher/core/window_helpers.h"
#include "launcher/games/game_process.h"
#include "tests/launcher/core/display_number.h"

// Last: Xlib's macros (None, True, Bool ...) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Zero means not running. A managerPid of 0 makes the fixture skip its tests.
pid_t serverPid = 0;
pid_t managerPid = 0;

// Polls every 10 ms for up to 10 s and tests the condition at least once. It sleeps without
// running Qt's event loop, so a condition that depends on Qt events has to process them itself.
template <typename Condition>
bool eventually(Condition condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > 10000) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

// Starts Xvfb on a display number it picks itself and returns that number, or -1.
int startServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    serverPid = fork();
    // The child keeps the write end open across exec and tells Xvfb its number.
    if (serverPid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and buffered output copied from
        // the parent.
        _exit(127);
    }
    // With the parent's copy closed, the read meets end of file if Xvfb dies without writing;
    // otherwise it would wait forever.
    close(fds[1]);
    return readDisplayNumber(fds[0]);
}

// Openbox runs its startup command once it manages the screen.
bool startManager(const std::string& readyFile) {
    const std::string startup = "touch " + readyFile;
    managerPid = fork();
    if (managerPid == 0) {
        execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The file made by the startup command is the ready signal. A missing openbox shows up as a
    // timeout here.
    return eventually([&] { return access(readyFile.c_str(), F_OK) == 0; });
}

// Ids of 0 or below are left alone, because kill would take them as process groups. waitpid reaps
// the child, and the reset to 0 makes a second call do nothing.
void stopProcess(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

// False both for a window that is gone from the list and for one that is in it but not visible.
bool listed(WindowHandle window) {
    for (const auto& top : host::process_windows::TopLevelWindows()) {
        if (top.id == window) {
            return top.visible;
        }
    }
    return false;
}

// Failure text: names the expected process but lists the windows of all processes, so a window
// under another pid can be spotted.
std::string describeWindows(qint64 pid) {
    std::string out = "helper " + std::to_string(pid) + ", windows:";
    for (const auto& top : host::process_windows::TopLevelWindows()) {
        out += " [" + std::to_string(top.id) + " pid " + std::to_string(top.pid) +
               (top.visible ? " visible" : "") + (top.owned ? " owned" : "") + "]";
    }
    return out;
}

// Asks the manager over a connection of its own. The window need not be minimised yet on return,
// so the caller polls for it.
void iconify(WindowHandle window) {
    Display* display = XOpenDisplay(nullptr);
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
    XCloseDisplay(display);
}

// Each test gets a fresh helper process with exactly one window, whose handle is m_window.
// Skipping in SetUp leaves m_app unstarted, which TearDown copes with.
class WindowManaged : public testing::Test {
protected:
    void SetUp() override {
        if (managerPid == 0) {
            GTEST_SKIP() << "no X server with a window manager could be started";
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_app.setProcessEnvironment(env);
        m_app.start(qEnvironmentVariable("BRUX_TEST_BIN") + "/launcher_core_window_helper");
        ASSERT_TRUE(m_app.waitForStarted());
        ASSERT_TRUE(m_app.waitForReadyRead(10000));
        // Output from the helper does not prove that its window is listed yet, so the handle is
        // read after this wait.
        ASSERT_TRUE(eventually([&] { return processWindows({m_app.processId()}).size() == 1; }))
            << describeWindows(m_app.processId());
        m_window = processWindows({m_app.processId()}).first();
    }
    void TearDown() override {
        // A kill needs no help from the process, so it also ends a helper that a failed standby
        // test left stopped.
        m_app.kill();
        m_app.waitForFinished();
    }

    QProcess m_app;
    WindowHandle m_window = 0;
};

} // namespace

TEST_F(WindowManaged, RaisedThroughTheManager) {
    EXPECT_TRUE(bringProcessToFront(m_app.processId()));
    // Read without polling: bringProcessToFront has to return after the window has become active.
    EXPECT_EQ(foregroundWindow(), m_window);
}

// A runtime's dialog is a window of one of its child processes: started through a shell, the
// helper's windows are the shell's dialogs, and a process's own windows are not its dialogs.
TEST_F(WindowManaged, TheWindowsOfARuntimesChildrenAreItsDialogs) {
    EXPECT_TRUE(dialogWindows(m_app.processId()).isEmpty());
    QProcess runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    runtime.setProcessEnvironment(env);
    // The helper's path arrives as $0. Running it with & makes it a child of the shell, and wait
    // keeps the shell alive as its parent.
    runtime.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("\"$0\" & wait"),
                   qEnvironmentVariable("BRUX_TEST_BIN") + "/launcher_core_window_helper"});
    ASSERT_TRUE(runtime.waitForStarted());
    ASSERT_TRUE(eventually([&] { return dialogWindows(runtime.processId()).size() == 1; }))
        << describeWindows(runtime.processId());
    const WindowHandle dialog = dialogWindows(runtime.processId()).first();
    // Puts the fixture's window in front first, so the dialog can't pass the check below just by
    // having been opened last.
    EXPECT_TRUE(bringProcessToFront(m_app.processId()));
    EXPECT_TRUE(forceForeground(dialog));
    EXPECT_EQ(foregroundWindow(), dialog);
    // Kills the children and spares the shell: its wait then returns and it ends by itself.
    // Killing the shell first would leave the helper without the parent it is found through.
    for (const qint64 pid : processTree(runtime.processId())) {
        if (pid != runtime.processId()) {
            kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    runtime.waitForFinished();
}

TEST_F(WindowManaged, MinimisedWindowIsListedAndRestored) {
    iconify(m_window);
    ASSERT_TRUE(eventually([&] { return host::process_windows::IsMinimized(m_window); }));
    EXPECT_EQ(processWindows({m_app.processId()}), QList<WindowHandle>({m_window}));
    // The minimised state must be undone by the time this returns, as the next check does not
    // poll.
    EXPECT_TRUE(forceForeground(m_window));
    EXPECT_FALSE(host::process_windows::IsMinimized(m_window));
}

TEST_F(WindowManaged, StandbyWithdrawsAndReturnsTheWindow) {
    QList<WindowHandle> hidden;
    // The freeze reports which windows it withdrew. The same list is handed to thawProcessTree,
    // which brings them back.
    EXPECT_TRUE(freezeProcessTree(m_app.processId(), &hidden));
    EXPECT_EQ(hidden, QList<WindowHandle>({m_window}));
    EXPECT_TRUE(eventually([&] { return !listed(m_window); }));
    EXPECT_TRUE(thawProcessTree(m_app.processId(), hidden));
    EXPECT_TRUE(eventually([&] { return listed(m_window); }));
    EXPECT_TRUE(bringProcessToFront(m_app.processId()));
}

// Background mode: a runtime's first window goes to the task bar, and it is asked not to take
// the focus.
TEST_F(WindowManaged, BackgroundModeStartsARuntimeMinimised) {
    QTemporaryDir dir;
    // Uses a settings file in the scratch folder, with the flag stored before the runtime starts.
    settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
    settings::setValue(QStringLiteral("dev/background"), true);
    // A program without a suffix beside its assets is started as a runtime.
    QDir().mkpath(dir.filePath(QStringLiteral("game/assets")));
    QFile xbe(dir.filePath(QStringLiteral("game/assets/default.xbe")));
    ASSERT_TRUE(xbe.open(QIODevice::WriteOnly));
    xbe.close();
    // A copy of the window helper plays the runtime, and default.xbe beside it stays empty.
    const QString exe = dir.filePath(QStringLiteral("game/TQB"));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") +
                                QStringLiteral("/launcher_core_window_helper"),
                            exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    // Set in this process just around the start, for the runtime to inherit, then removed again.
    qputenv("QT_QPA_PLATFORM", "xcb");
    GameProcess runtime(QStringLiteral("tqb"), 1);
    QString error;
    ASSERT_TRUE(runtime.start(exe, &error, false)) << error.toStdString();
    qunsetenv("QT_QPA_PLATFORM");
    QList<WindowHandle> windows;
    ASSERT_TRUE(eventually([&] {
        // eventually does not run the event loop, so events are processed on each round.
        QCoreApplication::processEvents();
        windows = processWindows({runtime.processId()});
        return !windows.isEmpty() && host::process_windows::IsMinimized(windows.first());
    })) << describeWindows(runtime.processId());
    // The runtime's window layer is told not to take the focus when it shows the window.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(runtime.processId()));
    // The kernel shows the environment the process was started with, as entries separated by zero
    // bytes; the split allows a match on a whole entry.
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_TRUE(environ.readAll().split('\0').contains("SDL_WINDOW_NO_ACTIVATION_WHEN_SHOWN=1"));
    runtime.kill();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir scratch;
    const int number = startServer();
    if (number >= 0) {
        char display[16];
        std::snprintf(display, sizeof(display), ":%d", number);
        // Set before openbox and the helpers start, since they find the private server through it.
        setenv("DISPLAY", display, 1);
        if (!startManager((scratch.path() + "/ready").toStdString())) {
            // Sets managerPid back to 0, so the tests are skipped instead of failing without a
            // manager.
            stopProcess(managerPid);
        }
    }
    const int result = RUN_ALL_TESTS();
    // The manager goes first, while its server still runs.
    stopProcess(managerPid);
    stopProcess(serverPid);
    return result;
}
