// The runtime on an ordinary desktop: a private X server pinned to 1024x768 with a window manager
// (openbox), so boxes and windows are managed, focus is the manager's, and key presses are
// real key events (XTest). Pictures of the boxes go to the build tree's test-artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <stb_image_write.h>

#include "host/spawn/spawn.h"
#include "tests/launcher/core/display_number.h"
#include "tests/programs/install.h"

// Last: Xlib's macros (None, True, Bool ...) would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using programs::Install;

constexpr int SCREEN_WIDTH = 1024;
constexpr int SCREEN_HEIGHT = 768;

// Polls `condition` every 20 ms for at most `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Children die with the test, also when it crashes.
pid_t startChild(const std::vector<std::string>& args, int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // No terminal: a title with a window and a terminal keeps its last frame up.
        if (const int none = open("/dev/null", O_RDONLY); none > 0) {
            dup2(none, 0);
            close(none);
        }
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keep_fd) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopChild(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

// A window that went away between a look-up and a request is the test's to judge, not a reason
// for Xlib to end the test program.
int noteXError(Display*, XErrorEvent* error) {
    std::fprintf(stderr, "X error %d on request %d for %lx\n", error->error_code,
                 error->request_code, error->resourceid);
    return 0;
}

// The X server, its window manager and the test's own connection.
class Desktop {
public:
    explicit Desktop(int width = SCREEN_WIDTH, int height = SCREEN_HEIGHT)
        : m_width(width), m_height(height) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_server = startChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               std::to_string(m_width) + "x" + std::to_string(m_height) + "x24",
                               "-nolisten", "tcp"},
                              fds[1]);
        ::close(fds[1]);
        const int number = readDisplayNumber(fds[0]);
        if (number < 0) {
            return;
        }
        m_name = ":" + std::to_string(number);
        m_display = XOpenDisplay(m_name.c_str());
        if (!m_display) {
            return;
        }
        XSetErrorHandler(noteXError);
        const TempFolder ready;
        const fs::path flag = ready.path / "ready";
        m_manager = startChild({"env", "DISPLAY=" + m_name, "openbox", "--sm-disable", "--startup",
                                "touch " + flag.string()});
        m_up = eventually([&] { return fs::exists(flag); });
    }
    ~Desktop() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
        stopChild(m_manager);
        stopChild(m_server);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool up() const { return m_up; }
    const std::string& name() const { return m_name; }

    // The managed windows (the manager's client list).
    std::vector<Window> clients() const {
        std::vector<Window> found;
        for (const unsigned long word :
             property(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW)) {
            found.push_back(static_cast<Window>(word));
        }
        return found;
    }

    // _NET_WM_NAME, as the manager shows it (UTF-8).
    std::string title(Window window) const {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", 0), 0,
                               1024, 0, AnyPropertyType, &actual, &format, &items, &after,
                               &data) == Success &&
            data) {
            if (format == 8) {
                text.assign(reinterpret_cast<const char*>(data), items);
            }
            XFree(data);
        }
        return text;
    }

    // _NET_WM_ICON: the width, the height, then one ARGB word per pixel (empty without an icon).
    std::vector<unsigned long> icon(Window window) const {
        return property(window, "_NET_WM_ICON", XA_CARDINAL, 1 << 16);
    }

    long pidOf(Window window) const {
        const std::vector<unsigned long> words = property(window, "_NET_WM_PID", XA_CARDINAL);
        return words.empty() ? 0 : static_cast<long>(words[0]);
    }

    // The managed window titled `title`, or 0 when there is none.
    Window clientTitled(const std::string& wanted) const {
        for (const Window window : clients()) {
            if (title(window) == wanted) {
                return window;
            }
        }
        return 0;
    }

    // The managed window that holds the keyboard focus, or 0.
    Window focusedClient() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        const std::vector<Window> managed = clients();
        while (focus != 0 && focus != PointerRoot) {
            for (const Window window : managed) {
                if (window == focus) {
                    return focus;
                }
            }
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, focus, &root, &parent, &children, &count)) {
                return 0;
            }
            if (children) {
                XFree(children);
            }
            focus = parent == root ? 0 : parent;
        }
        return 0;
    }

    // A key pressed and released as a person would, to whatever window has the focus.
    void pressKey(KeySym key) const {
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, 1, 0);
        XTestFakeKeyEvent(m_display, code, 0, 0);
        XSync(m_display, 0);
    }

    // From now on, each window the manager frames and shows is counted, until shownWindows().
    void watchShownWindows() const {
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, True);
    }
    // The windows shown since watchShownWindows(); the count stops.
    int shownWindows() const {
        const Window root = DefaultRootWindow(m_display);
        XSync(m_display, False);
        int shown = 0;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            shown +=
                event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect
                    ? 1
                    : 0;
        }
        XSelectInput(m_display, root, NoEventMask);
        return shown;
    }

    // The window's close button, as the manager sends it.
    void close(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", 0);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", 0));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, 0, NoEventMask, &event);
        XSync(m_display, 0);
    }

    // The whole screen as a PNG picture.
    bool screenshot(const fs::path& file) const {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, m_width, m_height,
                                  AllPlanes, ZPixmap);
        if (!image) {
            return false;
        }
        std::vector<unsigned char> rgb(size_t(m_width) * m_height * 3);
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                unsigned char* out = &rgb[(size_t(y) * m_width + x) * 3];
                out[0] = static_cast<unsigned char>((pixel >> 16) & 0xFF);
                out[1] = static_cast<unsigned char>((pixel >> 8) & 0xFF);
                out[2] = static_cast<unsigned char>(pixel & 0xFF);
            }
        }
        XDestroyImage(image);
        fs::create_directories(file.parent_path());
        return stbi_write_png(file.c_str(), m_width, m_height, 3, rgb.data(), m_width * 3) != 0;
    }

    int width() const { return m_width; }
    int height() const { return m_height; }

    // The window's place on the screen, its manager's frame left out.
    bool placeOf(Window window, int& x, int& y, int& width, int& height) const {
        XWindowAttributes attributes;
        Window child = 0;
        if (!XGetWindowAttributes(m_display, window, &attributes) ||
            !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                                   &child)) {
            return false;
        }
        width = attributes.width;
        height = attributes.height;
        return true;
    }

    // The colour of one pixel of the screen, as 0xRRGGBB.
    unsigned long pixelAt(int x, int y) const {
        XImage* image =
            XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return 0;
        }
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // A click of the first mouse button at a point of the screen.
    void clickAt(int x, int y) const {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XTestFakeButtonEvent(m_display, 1, 1, 0);
        XTestFakeButtonEvent(m_display, 1, 0, 0);
        XSync(m_display, 0);
    }

    // A key pressed with Ctrl held.
    void pressWithControl(KeySym key) const {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        XTestFakeKeyEvent(m_display, control, 1, 0);
        pressKey(key);
        XTestFakeKeyEvent(m_display, control, 0, 0);
        XSync(m_display, 0);
    }

    // What the clipboard (CLIPBOARD, as UTF-8) holds now; empty when its owner gives nothing.
    std::string clipboard() const {
        const Window me =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(m_display, "BRUX_TEST_CLIPBOARD", 0);
        XConvertSelection(m_display, XInternAtom(m_display, "CLIPBOARD", 0),
                          XInternAtom(m_display, "UTF8_STRING", 0), property, me, CurrentTime);
        XFlush(m_display);
        std::string text;
        eventually(
            [&] {
                XEvent event;
                while (XCheckTypedWindowEvent(m_display, me, SelectionNotify, &event)) {
                    Atom actual = 0;
                    int format = 0;
                    unsigned long items = 0;
                    unsigned long after = 0;
                    unsigned char* data = nullptr;
                    if (event.xselection.property != 0 &&
                        XGetWindowProperty(m_display, me, property, 0, 1 << 20, 1, AnyPropertyType,
                                           &actual, &format, &items, &after, &data) == Success &&
                        data) {
                        text.assign(reinterpret_cast<const char*>(data), items);
                        XFree(data);
                    }
                    return true;
                }
                return false;
            },
            std::chrono::seconds(5));
        XDestroyWindow(m_display, me);
        return text;
    }

private:
    std::vector<unsigned long> property(Window window, const char* name, Atom type,
                                        long words_wanted = 1024) const {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> words;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, 0), 0, words_wanted,
                               0, type, &actual, &format, &items, &after, &data) == Success &&
            data) {
            if (format == 32) {
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                words.assign(values, values + items);
            }
            XFree(data);
        }
        return words;
    }

    int m_width;
    int m_height;
    pid_t m_server = 0;
    pid_t m_manager = 0;
    std::string m_name;
    Display* m_display = nullptr;
    bool m_up = false;
};

Desktop* g_desktop = nullptr;

// One server and manager for the whole program.
class OnTheDesktop : public testing::Test {
protected:
    static void SetUpTestSuite() { g_desktop = new Desktop; }
    static void TearDownTestSuite() {
        delete g_desktop;
        g_desktop = nullptr;
    }
    void SetUp() override {
        if (!g_desktop->up()) {
            GTEST_SKIP() << "no private X server with a window manager could be started";
        }
    }
    const Desktop& desktop() const { return *g_desktop; }
};

fs::path artifact(const char* name) {
    return fs::path(ARTIFACT_DIR) / name;
}

// A runtime of `install` on the private desktop, started with `env` and `arguments`, its
// output in output.txt of the install.
class Runtime {
public:
    Runtime(const Install& install, const std::string& display, const std::vector<std::string>& env,
            const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=" + display, "XBE_HEADLESS=0"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back("./" + install.program);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        m_pid = host::spawn::Start(argv, install.folder.path / "output.txt", install.folder.path,
                                   &error);
    }
    ~Runtime() {
        if (m_pid > 0 && m_code == NOT_ENDED) {
            kill(static_cast<pid_t>(m_pid), SIGKILL);
            host::spawn::Wait(m_pid);
        }
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    long pid() const { return static_cast<long>(m_pid); }

    // The exit code (128 + signal when a signal ended it) once it ended within `limit`, else
    // NOT_ENDED.
    int endsWithin(std::chrono::seconds limit) {
        eventually(
            [&] {
                int status = 0;
                if (waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG) == m_pid) {
                    m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return m_code != NOT_ENDED;
            },
            limit);
        return m_code;
    }

    static constexpr int NOT_ENDED = -1000;

private:
    int64_t m_pid = -1;
    int m_code = NOT_ENDED;
};

TEST_F(OnTheDesktop, EveryBoxOfTheStartIsCaptionedWithTheGamesTitle) {
    struct Case {
        const char* box;
        std::function<void(const Install&)> prepare;
        const char* arguments;
        int closed_exit_code; // the box closed by its close button
        const char* logged;
        bool first_window; // the box is the first window the program shows
    };
    const Case cases[] = {
        {"release question",
         [](const Install& install) {
             std::ofstream(install.folder.path / "assets" / "default.xbe",
                           std::ios::binary | std::ios::app)
                 << '\0';
         },
         "--prepare", 0, "boot: the player did not start a different release", true},
        {"start question", nullptr, "", 1,
         "shell: ended during start-up: the question whether to start was closed", false},
        {"start failure",
         [](const Install& install) { fs::remove(install.folder.path / "compiler" / "xbelift"); },
         "--autostart", 1, "message: Test Title: The game failed to start: the translator ", false},
    };
    for (const Case& c : cases) {
        Install install("TQT");
        if (c.prepare) {
            c.prepare(install);
        }
        desktop().watchShownWindows();
        Runtime runtime(install, desktop().name(), {},
                        *c.arguments ? std::vector<std::string>{c.arguments}
                                     : std::vector<std::string>{});
        Window box = 0;
        ASSERT_TRUE(eventually([&] { return (box = desktop().clientTitled("Test Title")) != 0; }))
            << c.box << install.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Shown once: a box that is taken down and shown again loses a click on the first one.
        const int shown = desktop().shownWindows();
        if (c.first_window) {
            EXPECT_EQ(shown, 1) << c.box;
        }
        std::string picture = std::string(c.box) + ".png";
        std::replace(picture.begin(), picture.end(), ' ', '_');
        EXPECT_TRUE(desktop().screenshot(artifact(picture.c_str())));
        desktop().close(box);
        EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(20)), c.closed_exit_code) << c.box;
        EXPECT_NE(install.log().find(c.logged), std::string::npos) << c.box << install.log();
        EXPECT_TRUE(install.processesLeft().empty()) << c.box;
    }
}

// A long failure box on a small and on a wide screen: its lines wrap so the whole box lies on the
// screen, it is drawn in the launcher's dark look, and its text, the log's path with it, can be
// selected and copied. Pictures of both go to the test artifacts.
TEST(BoxesOnTheDesktop, AFailureBoxWrapsWithinTheScreenAndItsTextCanBeCopied) {
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1600, 900}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const Desktop desktop(width, height);
        if (!desktop.up()) {
            GTEST_SKIP() << "no private X server with a window manager could be started";
        }
        Install install("TQT");
        fs::remove(install.folder.path / "compiler" / "xbelift");
        Runtime runtime(install, desktop.name(), {}, {"--autostart"});
        Window box = 0;
        ASSERT_TRUE(eventually([&] { return (box = desktop.clientTitled("Test Title")) != 0; }))
            << install.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(desktop.screenshot(artifact(("failure_box_" + size + ".png").c_str())));
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        ASSERT_TRUE(desktop.placeOf(box, x, y, w, h));
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + w, width);
        EXPECT_LE(y + h, height);
        EXPECT_LT(w, width * 9 / 10 + 1);
        // More than one line: the text wrapped rather than ran off the box.
        EXPECT_GT(h, 150);
        EXPECT_EQ(desktop.pixelAt(x + 4, y + h - 4), 0x0C0C0Eul); // the launcher's window colour
        // Into the text, all of it selected and copied.
        // The manager holds a click on a window it focuses and passes it on a moment later; a
        // person's keys come after that moment.
        desktop.clickAt(x + 40, y + 40);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        desktop.pressWithControl(XK_a);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(
            desktop.screenshot(artifact(("failure_box_selected_" + size + ".png").c_str())));
        desktop.pressWithControl(XK_c);
        std::string copied;
        eventually([&] { return !(copied = desktop.clipboard()).empty(); },
                   std::chrono::seconds(5));
        std::replace(copied.begin(), copied.end(), '\n', ' ');
        EXPECT_NE(copied.find("The game failed to start: the translator "), std::string::npos)
            << copied;
        EXPECT_NE(copied.find("The log is " + install.folder.path.string() + "/logs/game.log."),
                  std::string::npos)
            << copied;
        desktop.pressKey(XK_Return);
        EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(20)), 1) << install.log();
        EXPECT_TRUE(install.processesLeft().empty());
    }
}

TEST_F(OnTheDesktop, ACrashShowsWhereTheReportAndTheLogAreAndKeepsItsEnd) {
    Install install("TQT");
    Runtime runtime(install, desktop().name(), {"TQT_TEST_CRASH=fault"}, {"--autostart"});
    Window box = 0;
    ASSERT_TRUE(eventually([&] { return (box = desktop().clientTitled("Test Title")) != 0; }))
        << install.log();
    // The box draws itself once mapped; the picture is for a person to look at.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(desktop().screenshot(artifact("crash_box.png")));
    desktop().close(box);
    // The fault's own end, as without the box.
    EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(20)), 128 + SIGSEGV);
    const std::string log = install.log();
    const size_t crash = log.find("error: crash: C0000005 at TQT+");
    ASSERT_NE(crash, std::string::npos) << log;
    EXPECT_LT(log.find("] OS: "), crash) << log;
    const std::string folder = install.folder.path.string();
    const size_t message =
        log.find("message: Test Title: The game stopped: it crashed. The crash report is " +
                 folder + "/CrashDumps/TQT.");
    EXPECT_NE(message, std::string::npos) << log;
    EXPECT_NE(log.find(".0.dmp, the log is " + folder + "/logs/game.log.", message),
              std::string::npos)
        << log;
    EXPECT_TRUE(install.processesLeft().empty());
}

TEST_F(OnTheDesktop, F3PressedInTheWindowWritesACaptureOrSaysHowToTurnCapturesOn) {
    for (const bool capture_folder : {true, false}) {
        Install install("TQT");
        ASSERT_EQ(install.run("--prepare"), 0) << install.log();
        std::vector<std::string> env{"SDL_AUDIODRIVER=dummy", "TQT_TITLE_SOUND_OUTPUT=1",
                                     "TQT_TITLE_CAPTURE=key"};
        if (capture_folder) {
            env.push_back("XBE_CAPTURE_DIR=captures");
        }
        Runtime runtime(install, desktop().name(), env, {"--autostart"});
        ASSERT_TRUE(eventually([&] {
            return install.log().find("title: waiting for F3") != std::string::npos;
        })) << install.log();
        // The window takes the focus when it appears: the key goes to it, not to the desktop.
        Window focused = 0;
        EXPECT_TRUE(eventually([&] {
            focused = desktop().focusedClient();
            return focused != 0 && desktop().pidOf(focused) == runtime.pid();
        })) << "focus is on window "
            << focused << " \"" << desktop().title(focused) << "\"";
        desktop().pressKey(XK_F3);
        if (capture_folder) {
            EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(60)), 0) << install.log();
            fs::path taken;
            for (const auto& entry : fs::directory_iterator(install.folder.path / "captures")) {
                taken = entry.path();
            }
            ASSERT_FALSE(taken.empty()) << install.log();
            EXPECT_GT(fs::file_size(taken / "final.bmp"), 54u);
            EXPECT_TRUE(fs::exists(taken / "frame.txt"));
        } else {
            // Nothing is written; one line says how to have captures.
            EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(60)), 0) << install.log();
            EXPECT_EQ(programs::count(install.log(), "capture: captures are off; set "
                                                     "XBE_CAPTURE_DIR to the folder they go to\n"),
                      1u)
                << install.log();
            EXPECT_FALSE(fs::exists(install.folder.path / "captures"));
        }
        EXPECT_TRUE(install.processesLeft().empty());
    }
}

TEST_F(OnTheDesktop, TheWindowsIconIsTheTitleImageOrTheDefaultWithALineWhyNot) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a title image in no format it reads" : "the title's image");
        Install install("TQT");
        std::vector<std::string> arguments{"--autostart"};
        if (damaged) {
            const fs::path xbe = install.folder.path / "assets" / "default.xbe";
            std::string bytes = readText(xbe);
            const size_t image = bytes.find("XPR0");
            ASSERT_NE(image, std::string::npos);
            bytes[image + 25] = 0x0D; // the format of the texture word
            std::ofstream(xbe, std::ios::binary | std::ios::trunc) << bytes;
            // A relaunched process does not check the release again, so no question comes up.
            arguments.push_back("--relaunched");
        }
        Runtime runtime(
            install, desktop().name(),
            {"SDL_AUDIODRIVER=dummy", "TQT_TITLE_SOUND_OUTPUT=1", "TQT_TITLE_CAPTURE=key"},
            arguments);
        Window window = 0;
        ASSERT_TRUE(eventually([&] {
            window = desktop().clientTitled("Test Title");
            return window != 0 && desktop().pidOf(window) == runtime.pid() &&
                   install.log().find("title: waiting for F3") != std::string::npos;
        })) << install.log();
        const std::vector<unsigned long> icon = desktop().icon(window);
        const std::string log = install.log();
        if (damaged) {
            // None of the runtime's: the window manager may show a default of its own.
            EXPECT_TRUE(icon.size() < 2 || icon[0] != 32u || icon[1] != 32u);
            EXPECT_EQ(programs::count(log, "] window: "), 2u) << log; // and the window's size
            EXPECT_NE(log.find("] window: the title image is not in DXT1, DXT3 or DXT5 "
                               "(default.xbe); the window keeps the default icon\n"),
                      std::string::npos)
                << log;
            continue;
        }
        // The quarters of the title image: red, green, blue and white.
        ASSERT_EQ(icon.size(), 2u + 32 * 32);
        EXPECT_EQ(icon[0], 32u);
        EXPECT_EQ(icon[1], 32u);
        const auto pixel = [&](int x, int y) { return icon[2 + size_t(y) * 32 + x] & 0xFFFFFFFF; };
        EXPECT_EQ(pixel(3, 5), 0xFFFF0000u);
        EXPECT_EQ(pixel(28, 2), 0xFF00FF00u);
        EXPECT_EQ(pixel(0, 31), 0xFF0000FFu);
        EXPECT_EQ(pixel(17, 16), 0xFFFFFFFFu);
        EXPECT_EQ(log.find("title image"), std::string::npos) << log;
    }
}

TEST_F(OnTheDesktop, ThePreparationWindowSaysItsStepAndShareAndItsCloseButtonEndsIt) {
    Install install("TQT");
    Runtime runtime(install, desktop().name(), {"FAKE_TOOLCHAIN_HANG=linker"}, {"--prepare"});
    const fs::path pids = install.folder.path / "compiler" / "work" / "hang.pids";
    Window window = 0;
    ASSERT_TRUE(eventually([&] {
        window = desktop().clientTitled("Test Title - preparing the game code");
        return window != 0 && desktop().pidOf(window) == runtime.pid() && fs::exists(pids) &&
               fs::file_size(pids) > 0;
    })) << install.log();
    // The window redraws every 50 ms: by now it shows the linker's step.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(desktop().screenshot(artifact("preparation_window.png")));
    desktop().close(window);
    EXPECT_EQ(runtime.endsWithin(std::chrono::seconds(20)), 1) << install.log();
    EXPECT_NE(install.log().find("shell: ended during start-up: the preparation window was closed"),
              std::string::npos)
        << install.log();
    EXPECT_FALSE(fs::exists(install.stamp()));
    // The linker went with it.
    EXPECT_TRUE(install.processesLeft().empty());
}

} // namespace
