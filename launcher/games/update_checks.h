#pragma once

// Checks of what an update brings from outside: version texts and archive entry names.

#include <QString>

// Compares dotted versions part by part as integers, a missing part counting as 0: negative,
// zero or positive as `a` is older than, equal to or newer than `b`.
int compareVersions(const QString& a, const QString& b);

// Empty when an archive entry name stays inside the folder it is unpacked into, else why not:
// absolute names, ".." parts, backslashes (which an unpacker may take for separators), drive
// letters and control characters are refused.
QString archiveEntryProblem(const QString& name);

// Empty when everything below `folder` is a plain file or folder, else the first entry that is
// not (a symbolic link could point an unpacked name outside the folder).
QString stagedTreeProblem(const QString& folder);
