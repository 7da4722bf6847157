#pragma once

// Files that other processes read while the launcher rewrites them: whole replacement and
// shared reads.

#include <QByteArray>
#include <QString>

// Replaces the target's content so that a reader sees the old or the new content, never a part.
// Writes <target>.tmp, flushes it to the disk and renames it over the target, retrying every
// 5 ms while the target is busy, up to timeoutMs. On failure the target keeps its old content,
// no .tmp is left and errorText (when given) holds "cannot create %1 (error %2)",
// "cannot write %1" or "cannot replace %1 (error %2)" with an errno value.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* errorText = nullptr,
                     int timeoutMs = 1000);

// Reads a file that another process may be rewriting: at most its first 1 MiB (whole 4 KiB
// chunks while under 1 MiB). opened tells whether it could be opened.
QByteArray readFileShared(const QString& path, bool* opened = nullptr);

namespace atomic_file {

// The rename step; tests swap it to play a target that stays busy. Returns 0 or an errno value.
using ReplaceFunction = int (*)(const QString& from, const QString& to);
ReplaceFunction setReplaceFunction(ReplaceFunction replace);

} // namespace atomic_file
