#pragma once

// The runtimes' process trees: freezing them for standby and back, the hashing worker's
// priority, and the system's start policy.

#include <QList>
#include <QtGlobal>

#include "launcher/core/window_helpers.h"

// A process and its direct children (not grandchildren), the process first.
QList<qint64> processTree(qint64 processId);
// Stops (suspend) or continues one process.
bool suspendProcess(qint64 processId, bool suspend);
// Standby: hides the windows of the process and its children (appending them to hidden when
// given) and suspends every process of the set; true only when every suspend succeeded.
bool freezeProcessTree(qint64 processId, QList<WindowHandle>* hidden = nullptr);
// End of standby: resumes the set and shows the hidden windows that still exist.
bool thawProcessTree(qint64 processId, const QList<WindowHandle>& hidden);
// Idle-only CPU priority for the calling thread while on (the game-file hashing worker).
void setBackgroundThreadMode(bool on);
// The Smart App Control state: BRUX_SMART_APP_CONTROL when set, else -1 (there is no such
// policy on this system).
int smartAppControlState();
