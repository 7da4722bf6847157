#pragma once

// An edition's game in a window on the X display, played with keys as a player plays it: a wait
// for a condition, the window found by its title, a key pressed and released in it, and the
// practice window's recording played with its keys, and the frame F3 captured against its
// reference picture.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/programs/pictures.h"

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

// In the window titled `title` of a game whose log() shows its practice fight set up: F3
// captures the frame, F9 records the dummy for three seconds, F9 again saves the recording and
// F10 plays it back to its end; each key waits for the line it gives.
inline void recordAndPlayBack(const char* title, const std::function<std::string()>& log) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto logShows = [&](const char* text) { return log().find(text) != std::string::npos; };
    const auto press = [&](Window window, KeySym key, const char* line,
                           std::chrono::seconds limit) {
        pressKey(display, window, key);
        return eventually([&] { return logShows(line); }, limit);
    };
    Window window = 0;
    const bool done =
        eventually([&] { return logShows("dbg: game: fight set up"); }, 60s) &&
        eventually([&] { return (window = findWindow(display, title)) != 0; }, 10s) &&
        (std::this_thread::sleep_for(1s), press(window, XK_F3, "d3d12: frame captured to ", 20s)) &&
        press(window, XK_F9, "record: recording slot 1, the dummy faces ", 10s) &&
        eventually([&] { return logShows("record: the recording starts"); }, 10s) &&
        (std::this_thread::sleep_for(3s), press(window, XK_F9, "record: slot 1 holds ", 10s)) &&
        press(window, XK_F10, "record: playing slot 1, once", 10s) &&
        eventually([&] { return logShows("record: playback stopped (the sequence is over)"); },
                   30s);
    XCloseDisplay(display);
    ASSERT_TRUE(done) << log();
}

// The last frame captured under `captures` against the reference picture (a path in the
// source tree) off the rows [skip_from, skip_to); kept as test-artifacts/`kept_as` for people to
// look at.
inline void expectCaptureLike(const std::filesystem::path& captures, const std::string& reference,
                              const char* kept_as, int skip_from, int skip_to) {
    std::filesystem::path folder;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(captures, error)) {
        folder = entry.path();
    }
    ASSERT_FALSE(folder.empty()) << captures;
    const std::string picture = readText(folder / "window.bmp");
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / kept_as,
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string expected =
        readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) / reference);
    EXPECT_EQ(pictures::farChannels(picture, expected, 2, skip_from, skip_to), 0u)
        << "window.bmp differs from " << reference << "; " << folder;
}

} // namespace window_keys
