/*
 * Hides and suspends a process with its direct children, and undoes it later. Freeze and thaw each
 * look the process set up afresh, so what has to be carried from one to the other is the list of
 * hidden windows.
 */
#include "launcher/core/process_helpers.h"

#include "host/proc_tree/proc_tree.h"
#include "host/process_windows/process_windows.h"

QList<qint64> processTree(qint64 processId) {
    QList<qint64> set{processId};
    for (const int64_t child : host::proc_tree::Children(processId)) {
        set.append(child);
    }
    return set;
}

bool suspendProcess(qint64 processId, bool suspend) {
    return host::proc_tree::Suspend(processId, suspend);
}

bool freezeProcessTree(qint64 processId, QList<WindowHandle>* hidden) {
    if (processId <= 0) {
        return false;
    }
    const QList<qint64> set = processTree(processId);
    for (const WindowHandle window : processWindows(set)) {
        host::process_windows::Hide(window);
        if (hidden) {
            hidden->append(window);
        }
    }
    bool all = true;
    for (const qint64 process : set) {
        // The call stands left of && so that one failure does not short-circuit the rest: every
        // process is still tried.
        all = suspendProcess(process, true) && all;
    }
    return all;
}

bool thawProcessTree(qint64 processId, const QList<WindowHandle>& hidden) {
    if (processId <= 0) {
        return false;
    }
    bool all = true;
    for (const qint64 process : processTree(processId)) {
        all = suspendProcess(process, false) && all;
    }
    for (const WindowHandle window : hidden) {
        if (host::process_windows::Exists(window)) {
            host::process_windows::Show(window);
        }
    }
    return all;
}

void setBackgroundThreadMode(bool on) {
    host::proc_tree::SetThreadBackground(on);
}

int smartAppControlState() {
    if (qEnvironmentVariableIsSet("BRUX_SMART_APP_CONTROL")) {
        // toInt() turns text that is not a number into 0, which differs from the -1 of an unset
        // variable.
        return qEnvironmentVariable("BRUX_SMART_APP_CONTROL").toInt();
    }
    return -1;
}
