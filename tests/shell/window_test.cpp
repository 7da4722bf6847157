/*
 * Drives the game's main window and the preparation window through their message handling, both
 * headless and on a real display. Messages are posted before runMessageLoop starts, so they wait
 * in the queue and are handled in order until the close request ends the loop and destroys the
 * window. Each message goes to the edition's callback first and to the default handling if the
 * callback returns false; there F3 raises the capture flag. Tests that need a display are skipped
 * without one. The edition's callbacks and the capture flag are shared by the process, so tests
 * clear those they set.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <utility>
#include <vector>

#include "host/window/splash.h"
#include "host/window/window.h"
#include "runtime/gpu/capture_flags.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"
#include "tests/needs_environment.h"

namespace {

using namespace host::window;

// Filled by the callbacks below, which are lambdas without captures and so can reach only globals.
std::vector<uint32_t> g_seen;
void* g_font_window = nullptr;

TEST(MainWindow, MessagesReachTheEditionThenTheDefaultHandling) {
    Init(true);
    EditionInfo& edition = editionInfo();
    edition.onFonts = [](void* window) { g_font_window = window; };
    // The edition takes F5 and leaves everything else.
    edition.onWindowMessage = [](void*, uint32_t message, uint64_t wparam, int64_t,
                                 int64_t* result) {
        // Recorded before the decision, so the list also holds the messages that go on to the
        // default handling.
        g_seen.push_back(message);
        *result = 0;
        return message == WM_KEYDOWN && wparam == VK_F1 + 4;
    };
    std::atomic<bool> capture{false};
    setCaptureRequestFlag(&capture);
    // The order of the checks matters: no window before the creation, and the font callback has
    // run with the new window by the time createMainWindow returns. It stays hidden until a show
    // message is handled.
    EXPECT_EQ(mainWindow(), nullptr);
    ASSERT_TRUE(createMainWindow());
    EXPECT_NE(mainWindow(), nullptr);
    EXPECT_EQ(g_font_window, mainWindow());
    EXPECT_FALSE(IsShown(mainWindow()));

    Post({WM_KEYDOWN, VK_F1 + 4, 1});
    Post({WM_KEYDOWN, VK_F3, 1});
    closeSplashOnFirstFrame();
    closeSplashOnFirstFrame();
    requestReapplyDisplayMode();
    // Posted last, because the loop ends on it and would leave later messages unhandled.
    requestClose();
    runMessageLoop();

    // F3 was left by the edition, so the default handling set the flag.
    EXPECT_TRUE(capture.load());
    EXPECT_EQ(mainWindow(), nullptr);
    // F5, F3, one show (the second call did nothing), the display mode, the close.
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYDOWN, WM_SHOW_MAIN_WINDOW,
                                             WM_APPLY_DISPLAY_MODE, WM_CLOSE}));
    EXPECT_TRUE(IsShown(nullptr));
    edition.onFonts = nullptr;
    edition.onWindowMessage = nullptr;
    // The flag is a local variable; leaving its address registered would let a later F3 write to
    // dead memory.
    setCaptureRequestFlag(nullptr);
}

} // namespace

namespace {

TEST(MainWindow, WithADisplayItIsARealWindow) {
    host::window::Init(false);
    NEEDS_ENVIRONMENT(!host::window::IsHeadless(), "display (Xvfb)");
    std::atomic<bool> capture{false};
    setCaptureRequestFlag(&capture);
    ASSERT_TRUE(createMainWindow());
    uint32_t width = 0;
    uint32_t height = 0;
    EXPECT_TRUE(host::window::DesktopSize(mainWindow(), width, height));
    EXPECT_GT(width, 0u);
    host::window::Post({host::window::WM_KEYDOWN, host::window::VK_F3, 1});
    closeSplashOnFirstFrame();
    requestClose();
    runMessageLoop();
    EXPECT_TRUE(capture.load());
    EXPECT_EQ(mainWindow(), nullptr);
    setCaptureRequestFlag(nullptr);
}

} // namespace

namespace {

TEST(MainWindow, ASizeLargerThanTheDesktopIsCutToIt) {
    struct Case {
        uint32_t width, height, usable_width, usable_height, fitted_width, fitted_height;
    };
    // Each side is cut on its own: 100000x720 on a usable 1280x690 becomes 1280x690, while 800x600
    // stays. A usable size of 0x0, as when it is not known, cuts nothing.
    for (const Case& c :
         {Case{100000, 720, 1280, 690, 1280, 690}, Case{800, 600, 1280, 690, 800, 600},
          Case{1280, 100000, 1280, 690, 1280, 690}, Case{100000, 720, 0, 0, 100000, 720}}) {
        EXPECT_EQ(fitToDesktop(c.width, c.height, c.usable_width, c.usable_height),
                  std::pair(c.fitted_width, c.fitted_height))
            << c.width << "x" << c.height;
    }
}

TEST(MainWindow, AnOversizedWindowFromTheSettingsIsMadeToFit) {
    host::window::Init(false);
    NEEDS_ENVIRONMENT(!host::window::IsHeadless(), "display (Xvfb)");
    Settings& record = settings();
    // The record is shared by the process, so the oversized values are taken out again at the end.
    const Settings saved = record;
    record.display_mode = 2;
    record.width = 100000;
    record.height = 100000;
    ASSERT_TRUE(createMainWindow());
    uint32_t usable_width = 0;
    uint32_t usable_height = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    ASSERT_TRUE(host::window::UsableDesktopSize(mainWindow(), usable_width, usable_height));
    ASSERT_TRUE(host::window::ClientSize(mainWindow(), width, height));
    EXPECT_GT(width, 0u);
    EXPECT_LE(width, usable_width);
    EXPECT_LE(height, usable_height);
    // The output size the renderer and the display rules read is the fitted one too.
    EXPECT_EQ(windowSize(), std::pair(usable_width, usable_height));
    closeSplashOnFirstFrame();
    requestClose();
    runMessageLoop();
    record = saved;
}

} // namespace

namespace {

TEST(MainWindow, F3SetsTheGraphicsCaptureRequestWhichItsUserTakesOnce) {
    Init(true);
    setCaptureRequestFlag(&gpu::captureRequested);
    ASSERT_TRUE(createMainWindow());
    // Must be false before the key is posted, or a request left from earlier would pass for this
    // one.
    EXPECT_FALSE(gpu::TakeCaptureRequest());
    Post({WM_KEYDOWN, VK_F3, 1});
    requestClose();
    runMessageLoop();
    EXPECT_TRUE(gpu::TakeCaptureRequest());
    // Taking the request clears it, so one key press gives one capture.
    EXPECT_FALSE(gpu::TakeCaptureRequest());
    setCaptureRequestFlag(nullptr);
}

} // namespace

namespace {

// What the player's close reaches the preparation window as: the close button (or the window
// manager's Alt+F4) as a window close, Alt+F4 itself as a key.
TEST(PreparationWindow, ItsCloseButtonAndAltF4EndIt) {
    host::window::Init(false);
    NEEDS_ENVIRONMENT(!host::window::IsHeadless(), "display (Xvfb)");
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event alt_f4{};
    alt_f4.type = SDL_KEYDOWN;
    alt_f4.key.keysym.sym = SDLK_F4;
    alt_f4.key.keysym.mod = KMOD_LALT;
    // Differs from the Alt+F4 event in the modifier alone, so the result depends on Alt being
    // held.
    SDL_Event f4_alone = alt_f4;
    f4_alone.key.keysym.mod = KMOD_NONE;
    for (const auto& [event, ends] :
         {std::pair{close, true}, std::pair{alt_f4, true}, std::pair{f4_alone, false}}) {
        // A new window for each event, since one that was told to close could not serve the next
        // case.
        void* window = host::window::CreateProgressWindow("preparing");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(host::window::UpdateProgressWindow(window, 0.5, "compiling"));
        SDL_Event pushed = event;
        // SDL_Event is a union in which window and keyboard events keep the window id in the same
        // place, so this holds for both kinds.
        pushed.window.windowID = 0;
        ASSERT_EQ(SDL_PushEvent(&pushed), 1);
        // The update handles the queued event and returns false once the player has asked to
        // close. The update before the push returned true, so the change comes from this event.
        EXPECT_EQ(host::window::UpdateProgressWindow(window, 0.6, "compiling"), !ends)
            << pushed.type;
        host::window::DestroyProgressWindow(window);
    }
}

} // namespace
