#pragma once

// Where a runtime finds its game, and the checks and preparations before a runtime starts.

#include <QString>

// True for a runtime program as this platform builds it (no suffix, or ".exe"): those get the
// asset, release and toolchain checks. Scripts (".py" and any other suffix) do not.
bool isRuntimeProgram(const QString& exe);

// The nearest "assets" entry in `folder` or up to five folders above it; empty when none.
QString assetsFolder(const QString& folder);

// True when the assets near `folder` hold default.xbe or at least one *.iso file.
bool findDiscImage(const QString& folder);

// Empty when the assets near `folder` hold an acceptable release of the game, else the reason.
QString checkAssetsRelease(const QString& gameId, const QString& folder);

// Links (or copies) the launcher's toolchain files into <folder>/compiler; never replaces a file.
void installToolchain(const QString& folder);

// True when the runtime's game-code library exists but was built for another runtime program.
bool gameCodeStale(const QString& exe);

// The default.xbe that the runtime `exe` would use, or an empty string.
QString defaultXbePath(const QString& exe);

// A file's last-write time as a 64-bit count of 100 ns units since 1601 (the build stamp's unit);
// false when the file's attributes cannot be read.
bool fileTimeCount(const QString& path, qint64* count);
