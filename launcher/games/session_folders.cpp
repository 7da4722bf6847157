/*
 * Creates and prunes folders directly on disk and keeps no state between calls, so the order of
 * pruning and creating is up to the caller. A new folder takes the first name nothing uses yet.
 */
#include "launcher/games/session_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void pruneSessionFolders(const QString& sessionsDir, int keep) {
    const QFileInfoList folders =
        QDir(sessionsDir)
            .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Time);
    // QDir::Time sorts newest first, so with `keep` at 30 and 32 folders, indexes 30 and 31 go,
    // the two oldest.
    for (qsizetype i = keep; i < folders.size(); ++i) {
        // A link is removed itself; what it points at is not ours to delete.
        if (folders[i].isSymLink()) {
            QFile::remove(folders[i].absoluteFilePath());
        } else {
            QDir(folders[i].absoluteFilePath()).removeRecursively();
        }
    }
}

QString makeSessionFolder(const QString& sessionsDir, const QString& gameId, int instance,
                          const QDateTime& now) {
    const QDir sessions(sessionsDir);
    const QString base = QStringLiteral("%1-%2-%3")
                             .arg(now.toString(QStringLiteral("yyyyMMdd-hhmmss")), gameId)
                             .arg(instance);
    QString name = base;
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too;
    // otherwise such a name would count as free.
    for (int n = 2; QFileInfo::exists(sessions.filePath(name)) ||
                    QFileInfo(sessions.filePath(name)).isSymLink();
         ++n) {
        name = QStringLiteral("%1-%2").arg(base).arg(n);
    }
    const QString path = sessions.filePath(name);
    if (!QDir().mkpath(path)) {
        return QString();
    }
    // The command file in it carries the match's meeting secret: for this user only.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
