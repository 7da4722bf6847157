/*
 * Logs the messages that ask the game window to close or announce the end of the session, then
 * returns false so that the caller's handling goes on.
 */
#include "runtime/training/window/close_log.h"

#include "host/process_windows/process_windows.h"
#include "host/sysinfo/sysinfo.h"
#include "host/window/window_messages.h"
#include "runtime/shell/log.h"

namespace window {

namespace {

// 0 when there is no display or the window does not say.
unsigned long foregroundPid() {
    const host::process_windows::Window active = host::process_windows::ActiveWindow();
    return active == 0 ? 0 : static_cast<unsigned long>(host::process_windows::WindowPid(active));
}

} // namespace

bool LogCloseMessage(uint32_t message, uint64_t wparam) {
    using namespace host::window;
    if (message == WM_CLOSE) {
        logMessage(2, "window: WM_CLOSE (foreground window's process %lu, ours %lu)",
                   foregroundPid(), static_cast<unsigned long>(host::sysinfo::ProcessId()));
    } else if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
        logMessage(2, "window: session ending (%u)", message);
    } else if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE) {
        logMessage(2, "window: SC_CLOSE (title bar close button or Alt+F4)");
    }
    return false;
}

} // namespace window
