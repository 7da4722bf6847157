#include "launcher/core/writable_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

QString folderWriteProblem(const QString& folder) {
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing) {
            return QString();
        }
        existing = parent;
    }
    if (!QFileInfo(existing).isDir()) {
        return QString(); // not a folder: the caller's own error says so
    }
    // A real file, not the mode bits: rights, read-only mounts and ACLs all count.
    QTemporaryFile probe(QDir(existing).filePath(QStringLiteral(".brux-write-test-XXXXXX")));
    if (probe.open()) {
        return QString();
    }
    return QCoreApplication::translate("files",
                                       "The folder %1 cannot be written: you have no right to "
                                       "write to it.")
        .arg(QDir::toNativeSeparators(existing));
}
