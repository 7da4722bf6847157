/*
 * Swaps a release into the launcher's folder file by file and, in a later call, deletes the old
 * files that were set aside. Each finished swap is recorded with its three paths, and a failure
 * replays that record backwards. The set-aside names go out to the caller, who stores them as the
 * list that deleteOldFiles reads; writing or removing that list is also the caller's part.
 */
#include "launcher/games/update_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include "host/file_move/file_move.h"
#include "launcher/games/updater.h"

namespace {

struct Replacement {
    QString target;
    QString source;
    QString backup; // empty when the target did not exist
};

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString errorText(int error) {
    return QString::fromStdString(host::file_move::ErrorText(error));
}

// The first free set-aside name, deleting a leftover of an earlier update where it can.
QString setAsideName(const QString& target) {
    for (int n = 1;; ++n) {
        const QString name = target + kUpdateOldSuffix + (n == 1 ? QString() : QString::number(n));
        // exists() is false for a dangling link, yet the name is taken. A folder, or a leftover
        // that cannot be deleted, is passed over and the next number tried: the bare suffix, then
        // the suffix with 2, 3 and so on.
        const QFileInfo info(name);
        if (!info.exists() && !info.isSymLink()) {
            return name;
        }
        if (!info.isDir() && QFile::remove(name)) {
            return name;
        }
    }
}

// Goes newest first. The new file returns to the release tree before the backup takes its place;
// an entry without a backup leaves no file at the target.
void undo(const std::vector<Replacement>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        host::file_move::MoveReplaceSynced(local(it->target), local(it->source));
        if (!it->backup.isEmpty()) {
            host::file_move::MoveReplaceSynced(local(it->backup), local(it->target));
        }
    }
}

} // namespace

bool replaceFiles(const QString& releaseDir, const QString& targetDir, QStringList* setAside,
                  QString* failure) {
    const QDir release(releaseDir);
    QStringList files;
    // The list is complete before the first move, because the moves take files out of the very
    // tree being walked.
    QDirIterator it(releaseDir, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << release.relativeFilePath(it.next());
    }
    files.sort(Qt::CaseSensitive);

    std::vector<Replacement> done;
    // Returns false so that a failing step can end with `return stop(...)`. Names already added to
    // *setAside stay there, so the caller should use that list only after true.
    const auto stop = [&](const QString& relative, const QString& reason) {
        *failure = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(relative), reason);
        undo(done);
        return false;
    };
    for (const QString& relative : files) {
        Replacement entry{QDir(targetDir).filePath(relative), release.filePath(relative), {}};
        const QString folder = QFileInfo(entry.target).absolutePath();
        if (!QDir().mkpath(folder)) {
            return stop(relative, QStringLiteral("cannot create the folder %1")
                                      .arg(QDir::toNativeSeparators(folder)));
        }
        const QFileInfo target(entry.target);
        // A dangling link at the target has to be moved aside as well, and exists() alone would
        // not see it.
        if (target.exists() || target.isSymLink()) {
            entry.backup = setAsideName(entry.target);
            if (const int error =
                    host::file_move::MoveNoReplace(local(entry.target), local(entry.backup));
                error != 0) {
                return stop(relative, errorText(error));
            }
        }
        if (const int error =
                host::file_move::MoveReplaceSynced(local(entry.source), local(entry.target));
            error != 0) {
            // This entry is not in `done` yet, so undo() would miss it; its backup goes back here,
            // before the earlier entries are undone.
            if (!entry.backup.isEmpty()) {
                host::file_move::MoveReplaceSynced(local(entry.backup), local(entry.target));
            }
            return stop(relative, errorText(error));
        }
        done.push_back(entry);
        if (!entry.backup.isEmpty()) {
            setAside->append(entry.backup);
        }
    }
    return true;
}

OldFilesResult deleteOldFiles(const QString& listPath, const QString& launcherDir) {
    OldFilesResult result;
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return result;
    }
    result.hadList = true;
    // The closing "/" keeps a sibling folder whose name merely starts with the launcher folder's
    // name from matching.
    const QString prefix = QDir(launcherDir).absolutePath() + QLatin1Char('/');
    const QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'));
    list.close();
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // The line is a path that gets deleted, so it must begin with the folder, carry the
        // set-aside suffix and hold no "/../" that would lead out again.
        if (line.isEmpty() || !line.startsWith(prefix, Qt::CaseInsensitive) ||
            !line.contains(kUpdateOldSuffix) || line.contains(QStringLiteral("/../"))) {
            continue;
        }
        const QFileInfo info(line);
        // A file that is already gone counts as deleted, so it does not stay on the list for
        // another try.
        if ((!info.exists() && !info.isSymLink()) || QFile::remove(line)) {
            ++result.deleted;
        } else {
            result.kept << line;
        }
    }
    return result;
}
