#pragma once

// Fingerprints of each game's built files for the desync report: a background worker per game
// hashes <game folder>/assets, reusing game-files-<id>.txt for files whose size and time are
// unchanged.

#include <QString>

void startHashingGameFiles(const QString& gameId);
// The worker's body; also usable on its own (tests, benchmarks).
void hashGameFiles(const QString& gameId, const QString& assetsFolder);
// Ends the walks and waits at most 3000 ms per live worker; no digest or cache is written then.
void stopHashingGameFiles();
// The 16-digit contents digest of a finished run; empty when there is none.
QString gameFilesDigest(const QString& gameId);
// "Game files: N files, B bytes, names and sizes D", walking the folder without reading it.
QString gameFilesNamesAndSizes(const QString& assetsFolder);
QString gameFilesCachePath(const QString& gameId);
