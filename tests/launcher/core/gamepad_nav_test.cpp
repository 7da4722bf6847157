// A virtual SDL gamepad drives real widgets on a private Xvfb display of this process (the
// virtual pad exists only here), with openbox when BRUX_PAD_TEST_MANAGER is set and bare
// otherwise, so the foreground test runs once through the manager and once is skipped.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/gamepad/gamepad.h"
#include "host/process_windows/process_windows.h"
#include "launcher/core/gamepad_nav.h"
#include "launcher/core/window_helpers.h"
#include "tests/launcher/core/display_number.h"

namespace {

namespace gp = host::gamepad;

// Zero means not running; managed() goes by managerPid.
pid_t serverPid = 0;
pid_t managerPid = 0;

// Children die with the test, also when it crashes.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Has to be set in the child, as fork does not pass the setting on; it stays in force
        // across execvp.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Closes what the child inherited beyond the standard streams, so it holds no pipe or
        // connection of the test open. keepFd is spared for the program to use.
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            // execvp wants pointers to non-const characters. The strings belong to args, which
            // lives until the exec.
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int startServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    // The write end is passed twice: as text for Xvfb and as the descriptor spawn must leave open.
    serverPid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                       "-nolisten", "tcp"},
                      fds[1]);
    // Once the parent's copy is closed, the read ends if Xvfb dies without writing a number.
    close(fds[1]);
    return readDisplayNumber(fds[0]);
}

bool startManager() {
    // The process id in the name keeps test runs that go on at the same time apart.
    const std::string ready = "/tmp/brux-pad-wm-" + std::to_string(getpid());
    managerPid = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready});
    // qWaitFor runs the Qt event loop while it waits, so the QApplication has to exist before this
    // is called.
    const bool up = QTest::qWaitFor([&] { return access(ready.c_str(), F_OK) == 0; }, 10000);
    unlink(ready.c_str());
    return up;
}

// Ends and reaps the child, then sets the id to 0. Ids of 0 or below are skipped, because kill
// would take them as process groups.
void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

bool managed() {
    return managerPid != 0;
}

// Builds a window with a known layout, a virtual pad and the navigation between them. Tests press
// pad buttons and then look at the focus and at the counters the callbacks fill: clicks, steps and
// starts.
class GamepadNavTest : public testing::Test {
protected:
    void SetUp() override {
        // The subsystem comes up before a pad can be attached; TearDown undoes the steps in
        // reverse.
        ASSERT_TRUE(gp::InitSubSystem()) << gp::GetError();
        pad = gp::AttachVirtualGamepad("test pad");
        ASSERT_NE(pad, 0u) << gp::GetError();
        nav = new GamepadNav(&window);
        nav->onPageStep = [this](int step) { steps.push_back(step); };
        nav->onStart = [this] { ++starts; };
        auto* grid = new QGridLayout(&window);
        // Gives b0 b1 over b2 b3, for example i = 2 lands in row 1, column 0. The list spans both
        // columns under them and "below" comes last; the expected moves rest on this layout.
        for (int i = 0; i < 4; ++i) {
            buttons[i] = new QPushButton(QStringLiteral("b%1").arg(i));
            grid->addWidget(buttons[i], i / 2, i % 2);
            QObject::connect(buttons[i], &QPushButton::clicked, [this, i] { ++clicks[i]; });
        }
        list = new QListWidget;
        list->addItems({QStringLiteral("one"), QStringLiteral("two")});
        grid->addWidget(list, 2, 0, 1, 2);
        below = new QPushButton(QStringLiteral("below"));
        grid->addWidget(below, 3, 0);
        window.resize(400, 400);
        show(&window);
    }
    void TearDown() override {
        // Deleted by hand, so the navigation is gone before its pad and the subsystem are.
        delete nav;
        // Zero means SetUp stopped before a pad was attached.
        if (pad != 0) {
            gp::DetachVirtualGamepad(pad);
        }
        gp::QuitSubSystem();
    }

    // Shows a window, makes it active and waits out the settle time.
    static void show(QWidget* w) {
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 5000));
        QTest::qWait(400);
    }

    // Waits with the event loop running after both the press and the release, so each is seen as a
    // change of its own. The default 80 ms is well short of the 380 ms after which a direction
    // repeats.
    void press(int button, int holdMs = 80) {
        gp::SetVirtualButton(pad, button, true);
        QTest::qWait(holdMs);
        gp::SetVirtualButton(pad, button, false);
        QTest::qWait(80);
    }

    // The axis keeps its value on return: the caller sets it back to 0 for rest.
    void stick(int axis, int16_t value, int holdMs) {
        gp::SetVirtualAxis(pad, axis, value);
        QTest::qWait(holdMs);
    }

    QWidget window;
    GamepadNav* nav = nullptr;
    gp::JoystickId pad = 0;
    QPushButton* buttons[4] = {};
    int clicks[4] = {};
    QListWidget* list = nullptr;
    QPushButton* below = nullptr;
    std::vector<int> steps;
    int starts = 0;
};

// One name per display variant, so both variants list as their own tests.
using PAD_FIXTURE = GamepadNavTest;

TEST_F(PAD_FIXTURE, MovesFocusAndActivatesButtons) {
    buttons[3]->setDefault(true);
    // Showing the window may have given a widget the focus, and the next press is about having
    // none.
    if (QWidget* shown = QApplication::focusWidget()) {
        shown->clearFocus();
    }
    press(gp::BUTTON_SOUTH); // no focus yet: the default button takes it
    EXPECT_EQ(QApplication::focusWidget(), buttons[3]);
    EXPECT_EQ(clicks[3], 0);
    press(gp::BUTTON_DPAD_LEFT);
    EXPECT_EQ(QApplication::focusWidget(), buttons[2]);
    press(gp::BUTTON_DPAD_UP);
    EXPECT_EQ(QApplication::focusWidget(), buttons[0]);
    // The stick presses beyond 20000 and stays held down to 12000.
    stick(gp::AXIS_LEFTX, 25000, 60);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]);
    stick(gp::AXIS_LEFTX, 15000, 60);
    stick(gp::AXIS_LEFTX, 0, 60);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]) << "15000 after 25000 is no new press";
    // Had this counted as a press, the focus would have gone left to b0.
    stick(gp::AXIS_LEFTX, -15000, 100);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]) << "15000 from rest is no press";
    stick(gp::AXIS_LEFTX, 0, 60);
    // Held A clicks once.
    press(gp::BUTTON_SOUTH, 700);
    // 700 ms is past the 380 ms at which a held direction repeats, so a repeating button would
    // have clicked more than once.
    EXPECT_EQ(clicks[1], 1);
    // Down into the list walks its rows, then leaves it for the control below.
    list->setCurrentRow(0);
    press(gp::BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), buttons[3]);
    press(gp::BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), list);
    // Entering the list left row 0 current. This press moves to row 1, the last one, so the next
    // press leaves the list.
    press(gp::BUTTON_DPAD_DOWN);
    EXPECT_EQ(list->currentRow(), 1);
    press(gp::BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), below);
    press(gp::BUTTON_LEFT_SHOULDER);
    press(gp::BUTTON_RIGHT_SHOULDER);
    press(gp::BUTTON_START);
    EXPECT_EQ(steps, std::vector<int>({-1, 1}));
    EXPECT_EQ(starts, 1);
    press(gp::BUTTON_EAST); // B outside a dialog does nothing
    EXPECT_TRUE(window.isVisible());
}

TEST_F(PAD_FIXTURE, HeldDirectionRepeatsAfterDelay) {
    auto* row = new QWidget(&window);
    auto* layout = new QHBoxLayout(row);
    // Twelve buttons leave room for 11 moves. At the repeat rate that takes 380 + 9 * 110 = 1370
    // ms, about twice the planned hold, so the end of the row does not hide extra moves.
    for (int i = 0; i < 12; ++i) {
        layout->addWidget(new QPushButton(QStringLiteral("r%1").arg(i)));
    }
    row->setGeometry(0, 300, 1000, 40);
    row->show();
    window.resize(1000, 400);
    auto first = row->findChildren<QPushButton*>().front();
    first->setFocus();
    QElapsedTimer held;
    // Started before the button goes down, so the measured time is not shorter than the real hold
    // and the upper bound is not too tight.
    held.start();
    gp::SetVirtualButton(pad, gp::BUTTON_DPAD_RIGHT, true);
    // The first button is index 0, so the index equals the number of moves. It is -1 if the focus
    // is on none of them, which fails the lower bounds.
    const auto index = [row] {
        return row->findChildren<QPushButton*>().indexOf(
            qobject_cast<QPushButton*>(QApplication::focusWidget()));
    };
    // The moves the time held allows: the first, then one at 380 ms and every 110 ms after. A
    // stalled machine may sleep past a wait, so the bound comes from the time really held.
    const auto mostMoves = [&held] {
        // 379 ms allows 1 move, 380 ms allows 2, 490 ms 3, and 700 ms gives 2 + 320 / 110 = 4.
        const qint64 ms = held.elapsed();
        return ms < 380 ? 1 : 2 + static_cast<int>((ms - 380) / 110);
    };
    QTest::qWait(300); // before 380 ms: one move only
    int moved = index();
    EXPECT_GE(moved, 1);
    EXPECT_LE(moved, mostMoves());
    QTest::qWait(400); // by 700 ms: the repeats at 380, 490 and 600 ms
    moved = index();
    EXPECT_LE(moved, mostMoves());
    gp::SetVirtualButton(pad, gp::BUTTON_DPAD_RIGHT, false);
    // Asks for just one repeat, though 700 ms has room for three: a stalled machine may deliver
    // fewer.
    EXPECT_GE(moved, 2);
}

TEST_F(PAD_FIXTURE, BClosesDialogsUnlessMarked) {
    for (const bool marked : {false, true}) {
        QDialog dialog(&window);
        auto* ok = new QPushButton(QStringLiteral("ok"), &dialog);
        ok->setDefault(true);
        if (marked) {
            GamepadNav::markPadKeepsFromBack(&dialog);
        }
        show(&dialog);
        press(gp::BUTTON_LEFT_SHOULDER); // no page step inside a dialog
        press(gp::BUTTON_EAST);
        // The unmarked dialog is closed by B and the marked one stays open.
        EXPECT_EQ(dialog.isVisible(), marked) << "marked " << marked;
        EXPECT_TRUE(steps.empty());
        if (marked) {
            press(gp::BUTTON_SOUTH); // focus the default button, then click it
            press(gp::BUTTON_SOUTH);
            // Connected after the first two presses, so that neither of them can close the dialog;
            // the third does it through the click.
            QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            press(gp::BUTTON_SOUTH);
            EXPECT_FALSE(dialog.isVisible());
        }
        // Makes the main window active again before the next dialog opens over it.
        show(&window);
    }
}

TEST_F(PAD_FIXTURE, ComboListFollowsThePad) {
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    combo->setGeometry(0, 360, 200, 30);
    combo->show();
    combo->setFocus();
    // On a closed combo box A opens the list; with the list open, A takes the current row and
    // closes it.
    press(gp::BUTTON_SOUTH);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    // The first item is current after filling, so two steps down lead from 0 to index 2.
    press(gp::BUTTON_DPAD_DOWN);
    press(gp::BUTTON_DPAD_DOWN);
    press(gp::BUTTON_SOUTH);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(combo->currentIndex(), 2);
}

// Another process in front: the pad leaves the launcher alone, and a button held while it comes
// back acts only after a release.
TEST_F(PAD_FIXTURE, QuietWhileAnotherProgramIsInFront) {
    if (!managed()) {
        GTEST_SKIP() << "no window manager: the foreground test is skipped as with "
                        "BRUX_PAD_ANY_WINDOW";
    }
    buttons[0]->setFocus();
    QProcess other;
    other.start(qEnvironmentVariable("BRUX_TEST_BIN") + "/launcher_core_window_helper");
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(other.waitForReadyRead(10000));
    QList<WindowHandle> windows;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        windows = processWindows({other.processId()});
        return !windows.isEmpty();
    }));
    // Takes the foreground away from the test's window, so the presses that follow must be
    // ignored.
    ASSERT_TRUE(forceForeground(windows.front()));
    QTest::qWait(100);
    // b0 still has the focus in its window, so a press that got through would show up in
    // clicks[0].
    press(gp::BUTTON_SOUTH);
    // Goes down while the other program is in front and is kept down across the return.
    gp::SetVirtualButton(pad, gp::BUTTON_DPAD_RIGHT, true);
    QTest::qWait(100);
    other.kill();
    other.waitForFinished();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == &window; }));
    // Longer than the 380 ms repeat delay, so a held direction taken as pressed would have moved
    // the focus by now.
    QTest::qWait(400);
    EXPECT_EQ(clicks[0], 0);
    EXPECT_EQ(QApplication::focusWidget(), buttons[0]) << "held right must be released first";
    gp::SetVirtualButton(pad, gp::BUTTON_DPAD_RIGHT, false);
    QTest::qWait(60);
    // After the release a new press counts again and moves from b0 to b1.
    press(gp::BUTTON_DPAD_RIGHT);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]);
}

} // namespace

int main(int argc, char** argv) {
    // The server comes first: QApplication connects to the display in its constructor, so both
    // variables must be set by then.
    const int display = startServer();
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The inner block destroys the QApplication, and with it the X connection, before the server
    // is stopped.
    int status = 1;
    {
        QApplication app(argc, argv);
        // It matters just whether the variable is set, not what it holds.
        if (qEnvironmentVariableIsSet("BRUX_PAD_TEST_MANAGER") && !startManager()) {
            std::fprintf(stderr, "openbox did not start\n");
            stop(managerPid);
            stop(serverPid);
            return 1;
        }
        testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    stop(managerPid);
    stop(serverPid);
    return status;
}
