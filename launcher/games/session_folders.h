#pragma once

// The sessions folder: one folder per runtime start, the newest kept.

#include <QDateTime>
#include <QString>

inline constexpr int SESSIONS_KEPT = 30;

// Deletes every sub-folder of `sessionsDir` after the `keep` most recently modified ones.
void pruneSessionFolders(const QString& sessionsDir, int keep = SESSIONS_KEPT);

// Creates "<yyyyMMdd-hhmmss>-<game id>-<instance>" in `sessionsDir` (with "-2", "-3" ... when
// the name is taken), open to this user only, and returns its path; empty when it cannot be
// created.
QString makeSessionFolder(const QString& sessionsDir, const QString& gameId, int instance,
                          const QDateTime& now = QDateTime::currentDateTime());
