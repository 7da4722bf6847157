/*
 * Queries and controls other programs' windows over one lazily opened X connection. The public
 * calls hold connectionLock while they use the connection, directly or through the call they
 * forward to, and the helpers in the unnamed namespace expect it to be held already. X errors
 * arrive asynchronously through RecordError, so a call that must know whether its requests worked
 * clears lastError, sends them, waits for a round trip and then reads it. A non-empty
 * _NET_SUPPORTED on the root window is taken as the sign of a window manager and selects between
 * its protocol and plain X focus.
 */
#include "host/process_windows/process_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace host::process_windows {

namespace {

constexpr int ACTIVATE_WAIT_MS = 200;
constexpr int ACTIVATE_POLL_MS = 5;
constexpr long ICONIC_STATE = 3;

// Guards the connection and lastError together; without it one thread could clear or read
// another's error. It is not recursive, so a function that holds it must not call a public
// function that takes it.
std::mutex connectionLock;
int lastError = 0;

// Xlib's default handler ends the process on a window that vanished: record instead.
int RecordError(Display*, XErrorEvent* event) {
    lastError = event->error_code;
    return 0;
}

// Opens the display on the first call and keeps it for the life of the process. A failed open is
// kept too, so later calls return null without another attempt.
Display* Connection() {
    static Display* display = [] {
        XSetErrorHandler(&RecordError);
        return XOpenDisplay(nullptr);
    }();
    return display;
}

Atom Intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// The items of a 32-bit-format property; empty when absent.
std::vector<unsigned long> Property(Display* display, ::Window window, const char* name,
                                    Atom type) {
    std::vector<unsigned long> items;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so one read returns at most 65536 items.
    if (XGetWindowProperty(display, window, Intern(display, name), 0, 1 << 16, False, type,
                           &actualType, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32) {
            // Xlib hands back format 32 data as an array of long, which is 8 bytes per item on
            // 64-bit Linux, so reading it as uint32_t would split the items.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

bool Attributes(Display* display, ::Window window, XWindowAttributes* attributes) {
    lastError = 0;
    // This request waits for its reply, so an error for a vanished window has been recorded by the
    // time it returns.
    const Status status = XGetWindowAttributes(display, window, attributes);
    return status != 0 && lastError == 0;
}

bool Iconic(Display* display, ::Window window) {
    const auto state = Property(display, window, "WM_STATE", Intern(display, "WM_STATE"));
    // The first item of WM_STATE is the state. A window without the property counts as not iconic.
    return !state.empty() && static_cast<long>(state[0]) == ICONIC_STATE;
}

::Window ActiveLocked(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const auto active = Property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // With a window manager its answer is final: a missing or zero active window is reported as 0,
    // not replaced by the input focus.
    if (!Property(display, root, "_NET_SUPPORTED", XA_ATOM).empty()) {
        return active.empty() ? 0 : active[0];
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot is a special focus value and not a window id, so it becomes 0 like no focus.
    return focus == PointerRoot ? 0 : focus;
}

} // namespace

std::vector<TopWindow> TopLevelWindows() {
    std::lock_guard lock(connectionLock);
    std::vector<TopWindow> out;
    Display* display = Connection();
    if (!display) {
        return out;
    }
    const ::Window root = DefaultRootWindow(display);
    std::vector<unsigned long> ids = Property(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    // Without a client list, the direct children of the root window stand in for it.
    if (ids.empty()) {
        ::Window rootReturn = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            ids.assign(children, children + count);
            XFree(children);
        }
    }
    for (const unsigned long id : ids) {
        XWindowAttributes attributes{};
        // A window can vanish after it was listed, and override-redirect windows such as menus and
        // tooltips bypass the window manager; both are left out.
        if (!Attributes(display, id, &attributes) || attributes.override_redirect) {
            continue;
        }
        TopWindow window;
        window.id = id;
        const auto pid = Property(display, id, "_NET_WM_PID", XA_CARDINAL);
        window.pid = pid.empty() ? 0 : static_cast<int64_t>(pid[0]);
        // A minimised window is normally unmapped, so the map state alone would report it as not
        // visible.
        window.visible = attributes.map_state == IsViewable || Iconic(display, id);
        ::Window owner = 0;
        window.owned = XGetTransientForHint(display, id, &owner) && owner != 0;
        // Widening the first factor makes the product 64-bit, so large sizes cannot overflow int.
        window.area = int64_t{attributes.width} * attributes.height;
        out.push_back(window);
    }
    return out;
}

bool Exists(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    XWindowAttributes attributes{};
    return display && window && Attributes(display, window, &attributes);
}

bool IsMinimized(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    return display && window && Iconic(display, window);
}

bool Hide(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    if (!display || !window) {
        return false;
    }
    lastError = 0;
    XWithdrawWindow(display, window, DefaultScreen(display));
    // Flushes the request and waits until the server has processed it; without this lastError
    // could be read before the error arrives.
    XSync(display, False);
    return lastError == 0;
}

bool Minimize(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    if (!display || !window) {
        return false;
    }
    lastError = 0;
    // Asks the window manager to iconify it; the focus stays where it is.
    const Status sent = XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
    return sent != 0 && lastError == 0;
}

bool Show(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    if (!display || !window) {
        return false;
    }
    lastError = 0;
    XMapWindow(display, window);
    XSync(display, False);
    return lastError == 0;
}

bool Restore(Window window) {
    // Mapping an iconic window is the standard way for a client to ask for its normal state, so no
    // separate request is needed.
    return Show(window);
}

Window ActiveWindow() {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    return display ? ActiveLocked(display) : 0;
}

bool ManagerTracksActiveWindow() {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    if (!display) {
        return false;
    }
    const ::Window root = DefaultRootWindow(display);
    const Atom active = Intern(display, "_NET_ACTIVE_WINDOW");
    for (const unsigned long atom : Property(display, root, "_NET_SUPPORTED", XA_ATOM)) {
        if (atom == active) {
            return true;
        }
    }
    return false;
}

int64_t WindowPid(Window window) {
    std::lock_guard lock(connectionLock);
    Display* display = Connection();
    if (!display || !window) {
        return 0;
    }
    lastError = 0;
    const auto pid = Property(display, window, "_NET_WM_PID", XA_CARDINAL);
    // A failed query and an absent property both give 0.
    return pid.empty() || lastError != 0 ? 0 : static_cast<int64_t>(pid[0]);
}

// Requests activation, then polls until ActiveLocked names the window. False may mean an X error
// or just that the wait ran out, in which case the request was still sent and may take effect
// later.
bool Activate(Window window) {
    // A unique_lock, because the polling loop has to release and retake it.
    std::unique_lock lock(connectionLock);
    Display* display = Connection();
    if (!display || !window) {
        return false;
    }
    const ::Window root = DefaultRootWindow(display);
    lastError = 0;
    XRaiseWindow(display, window);
    if (!Property(display, root, "_NET_SUPPORTED", XA_ATOM).empty()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the window manager honours it
        event.xclient.data.l[1] = CurrentTime;
        // The message goes to the root window with the substructure masks, which is how a window
        // manager receives client requests.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    if (lastError != 0) {
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ACTIVATE_WAIT_MS);
    // With a 5 ms pause and a 200 ms limit this makes at most about 40 polls. The state is checked
    // before the deadline, so a window that is already active succeeds without sleeping.
    while (ActiveLocked(display) != window) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Lets other threads use the connection during the pause.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ACTIVATE_POLL_MS));
        lock.lock();
    }
    return true;
}

} // namespace host::process_windows
