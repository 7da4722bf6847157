#pragma once

// Appends one time-stamped line to the launcher log in the settings folder. Any thread.
// The text is written unchanged: callers add their prefix and scrub what must not be logged.

#include <QString>

void launcherLog(const QString& message);
