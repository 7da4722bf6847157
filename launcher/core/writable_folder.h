#pragma once

// Whether the launcher (and the games it starts, as the same user) can write into a folder.

#include <QString>

// Empty when a file can be made in `folder`, or in the nearest folder above it that exists when
// `folder` is still to be made. Else "The folder %1 cannot be written: you have no right to write
// to it." with that folder, for the caller to add what to do.
QString folderWriteProblem(const QString& folder);
