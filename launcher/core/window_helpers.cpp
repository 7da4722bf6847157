/*
 * Finds and handles desktop windows by id, on top of host::process_windows. bringProcessToFront
 * and dialogWindows turn a process into its tree and let processWindows filter and order the
 * windows. backgroundFlag is the shared state: it stops forceForeground, and through it
 * bringProcessToFront, but not minimizeWindow.
 */
#include "launcher/core/window_helpers.h"

#include <algorithm>

#include "host/process_windows/process_windows.h"
#include "launcher/core/process_helpers.h"

namespace {

bool backgroundFlag = false;

} // namespace

QList<WindowHandle> processWindows(const QList<qint64>& processes) {
    std::vector<host::process_windows::TopWindow> windows;
    for (const auto& window : host::process_windows::TopLevelWindows()) {
        if (window.visible && !window.owned && window.pid > 0 && processes.contains(window.pid)) {
            windows.push_back(window);
        }
    }
    // Callers take the first entry as the main window, so the order matters; windows of equal area
    // keep the order in which they were listed.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a.area > b.area; });
    QList<WindowHandle> handles;
    for (const auto& window : windows) {
        handles.append(window.id);
    }
    return handles;
}

bool forceForeground(WindowHandle window) {
    if (backgroundFlag || window == 0) {
        return false;
    }
    // A minimized window is restored before it is activated, so that the player gets to see it.
    if (host::process_windows::IsMinimized(window)) {
        host::process_windows::Restore(window);
    }
    return host::process_windows::Activate(window);
}

bool bringProcessToFront(qint64 processId) {
    if (processId <= 0) {
        return false;
    }
    const QList<WindowHandle> windows = processWindows(processTree(processId));
    return !windows.isEmpty() && forceForeground(windows.first());
}

QList<WindowHandle> dialogWindows(qint64 runtimeId) {
    if (runtimeId <= 0) {
        return {};
    }
    QList<qint64> children = processTree(runtimeId);
    // The tree includes the runtime itself, whose game window would otherwise be counted as a
    // dialog.
    children.removeAll(runtimeId);
    return children.isEmpty() ? QList<WindowHandle>() : processWindows(children);
}

WindowHandle foregroundWindow() {
    return host::process_windows::ActiveWindow();
}

void setBackgroundMode(bool on) {
    backgroundFlag = on;
}

bool backgroundMode() {
    return backgroundFlag;
}

bool minimizeWindow(WindowHandle window) {
    return host::process_windows::Minimize(window);
}
