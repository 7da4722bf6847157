#pragma once

// An edition's game in a window on the X display, played with keys as a player plays it: a wait
// for a condition, the window found by its title, and a key pressed and released in it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace window_keys {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The top-level window named `title`, or 0.
inline Window findWindow(Display* display, const char* title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                found = std::strcmp(name, title) == 0 ? children[i] : 0;
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

// A key press and release sent to the window, which has the focus.
inline void pressKey(Display* display, Window window, KeySym symbol) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    for (const bool down : {true, false}) {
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
        XFlush(display);
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace window_keys
