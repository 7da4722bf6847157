#pragma once

// The conversion cache under "<music folder>/cache/<game>/<bank>/<key>/" and the jukebox map file
// that tells a running game which cache folder replaces each of its banks.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include "launcher/jukebox/loop_finder.h"
#include "launcher/jukebox/rebuild_bank.h"

namespace jukebox {

// Above this many bytes, pruning removes cache folders that no map file names.
constexpr qint64 CACHE_LIMIT_BYTES = 0xC0000000;

// The first 16 hex digits of a SHA-1 over the bank name and the songs' paths, sizes, times and
// streams; never over the songs' contents, so a hit costs no decoding.
QString cacheKey(const QString& bank, const QList<SongAssignment>& songs);

// Sets the file's modification time to now, creating it empty when missing; failures are silent.
void touchFile(const QString& path);

// track.txt: two CR LF lines per song, its path and "  <title> (streams …, <gain> dB, <loop>)".
QByteArray trackFileText(const QList<SongAssignment>& songs, const QStringList& titles,
                         const QList<double>& gains, const QList<LoopInfo>& loops);

// The map file's first line, and one line for a stage (arena >= 0) or a screen.
QString mapHeaderLine(const QString& gameId);
QString mapLine(int arena, const QString& bank, const QString& nativeFolder);
// The lines joined, each ended by CR LF, in UTF-8.
QByteArray mapFileText(const QStringList& lines);

// Every cache folder some game's map file in the settings folder names: cleaned, "/"-separated,
// lower-cased.
QSet<QString> referencedCacheFolders();

// Removes the least recently used unreferenced key folders while the cache exceeds its limit.
// Only folders exactly three levels below the root are ever removed; nothing is reported.
void pruneCache(const QString& cacheRoot, qint64 limitBytes = CACHE_LIMIT_BYTES);

} // namespace jukebox
