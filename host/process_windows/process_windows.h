#pragma once

// Top-level windows of any process on the X display named by DISPLAY, through EWMH where a
// window manager offers it (_NET_CLIENT_LIST, _NET_WM_PID, _NET_ACTIVE_WINDOW) and the plain
// window tree where none runs. Every call fails softly (empty, 0, false) without a display.
// One shared connection, guarded by a mutex: callable from any thread.

#include <cstdint>
#include <vector>

namespace host::process_windows {

using Window = uint64_t;

struct TopWindow {
    Window id = 0;
    int64_t pid = 0;      // _NET_WM_PID, 0 when the window does not say
    bool visible = false; // mapped, or minimised by the window manager
    bool owned = false;   // transient for another window (a dialog of it)
    int64_t area = 0;     // width times height in pixels
};

std::vector<TopWindow> TopLevelWindows();

bool Exists(Window window);
bool IsMinimized(Window window);
// Withdraws the window from the screen (and from the window manager's lists).
bool Hide(Window window);
bool Show(Window window);
// Minimises the window without activating anything.
bool Minimize(Window window);
// Maps a minimised window again.
bool Restore(Window window);

// The window that has the keyboard focus (the window manager's active window), 0 when none.
Window ActiveWindow();
// True when a window manager publishes _NET_ACTIVE_WINDOW, so ActiveWindow names the desktop's
// foreground window rather than the plain X input focus.
bool ManagerTracksActiveWindow();
// _NET_WM_PID of the window, 0 when it does not say.
int64_t WindowPid(Window window);
// Raises the window and asks for it to become the active window; true when it is active after a
// short wait for the window manager.
bool Activate(Window window);

} // namespace host::process_windows
