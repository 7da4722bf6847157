#pragma once

// Replacing the launcher's files with an unpacked release: each existing file is first moved to
// a set-aside name (a move that never replaces), then the new file is moved over the target.
// A failure puts every file back as it was.

#include <QString>
#include <QStringList>

// Moves every file below `releaseDir` (sorted by relative path) to the same place below
// `targetDir`. True when all are in place, with the set-aside names in *setAside; false with
// "<relative path>: <reason>" in *failure once every file was put back.
bool replaceFiles(const QString& releaseDir, const QString& targetDir, QStringList* setAside,
                  QString* failure);

// What deleting the files listed in an old-files list did.
struct OldFilesResult {
    bool hadList = false;
    int deleted = 0;
    QStringList kept; // still in use
};

// Deletes the listed set-aside files that lie in `launcherDir`; lines naming anything else are
// dropped. The list is rewritten with the files still in use, or removed with its folder.
OldFilesResult deleteOldFiles(const QString& listPath, const QString& launcherDir);
