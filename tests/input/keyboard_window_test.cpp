// The keyboard through the runtime's real SDL window under an X server: key events sent to the
// window reach KeyDown and port 0 once the window has the focus.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "host/keyboard/keyboard.h"
#include "host/window/window.h"
#include "runtime/devices/input/ports.h"
#include "tests/input/input_test_support.h"
#include "tests/needs_environment.h"

namespace {

using namespace input_test;

// Pumps the window's events (as the window thread does) until `done` or two seconds.
bool PumpUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit at two seconds even if the system time is set meanwhile.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < give_up) {
        // SDL reads the X connection only when events are pumped, so `done` is checked after each
        // pump and could not change without it.
        SDL_PumpEvents();
        if (done()) {
            return true;
        }
        SDL_Delay(5);
    }
    return false;
}

// Sends a made-up key event straight to the window. The key symbol is turned into a keycode
// through the server's current layout, which SDL then maps back to a key.
void SendKey(Display* display, Window window, KeySym symbol, bool down) {
    XKeyEvent event{};
    event.type = down ? KeyPress : KeyRelease;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(display, symbol);
    XSendEvent(display, window, True, down ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
    // XSendEvent only queues the request in Xlib's buffer; the flush sends it out.
    XFlush(display);
}

TEST(KeyboardWindow, KeysOfTheFocusedWindowPressPortZero) {
    const char* display_name = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(display_name && *display_name, "display (Xvfb, DISPLAY is unset)");
    TempFolder folder;
    UseControlsFile(folder.path() / "controls.toml");
    host::window::Init(false);
    ASSERT_FALSE(host::window::IsHeadless());
    void* window =
        host::window::Create("keyboard test", 320, 240, host::window::DisplayMode::Windowed);
    ASSERT_NE(window, nullptr);
    host::window::Show(window);
    input::Init();

    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the caller's version filled in beforehand and fails without it.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window), &info));
    // The x11 member belongs to a union and is valid only for this subsystem.
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* display = info.info.x11.display;
    const Window x_window = info.info.x11.window;
    // The focus is requested again on each round, because the change comes back as an event that
    // only a later pump picks up.
    ASSERT_TRUE(PumpUntil([&] {
        XSetInputFocus(display, x_window, RevertToParent, CurrentTime);
        XFlush(display);
        return host::keyboard::ForegroundIsOurs();
    }));

    SendKey(display, x_window, XK_k, true);
    SendKey(display, x_window, XK_Shift_R, true);
    // Key events arrive some time after they are sent, so the port is read only once K is seen
    // down. K is a key of control a, which is analog[0].
    ASSERT_TRUE(PumpUntil([] { return host::keyboard::KeyDown('K'); }));
    EXPECT_TRUE(PumpUntil([] { return host::keyboard::KeyDown(0x10); })) << "Shift, right side";
    EXPECT_TRUE(host::keyboard::KeyDown(0xA1));
    EXPECT_FALSE(host::keyboard::KeyDown(0xA0));
    EXPECT_EQ(input::ReadPad(0).analog[0], 255);
    SendKey(display, x_window, XK_k, false);
    SendKey(display, x_window, XK_Shift_R, false);
    EXPECT_TRUE(PumpUntil([] { return !host::keyboard::KeyDown('K'); }));
    EXPECT_EQ(input::ReadPad(0).analog[0], 0);
    host::window::Destroy(window);
}

} // namespace
