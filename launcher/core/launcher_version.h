#pragma once

// The one version text of the launcher: log lines, the footer, the server hello, the updater.

#include <QString>

inline const QString LAUNCHER_VERSION = QStringLiteral("1.0.9");
