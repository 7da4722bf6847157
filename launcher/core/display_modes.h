#pragma once

// The primary monitor's modes, for the resolution choice of the settings page.

#include <QList>
#include <QSize>
#include <QString>

// The primary monitor's output name; empty when it cannot be read.
QString primaryMonitorDevice();
// The mode the desktop shows on the primary monitor; invalid when it cannot be read.
QSize currentDesktopMode();
// The primary monitor's resolutions for the settings page: at least 640x480, each once,
// most pixels first (equal pixel counts widest first).
QList<QSize> displayModes();
// The same rule over a list of modes as the monitor gives them.
QList<QSize> orderDisplayModes(const QList<QSize>& modes);
