#include "launcher/core/atomic_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* errorText,
                     int timeoutMs) {
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (errorText) {
            *errorText =
                QStringLiteral("cannot create %1 (error %2)").arg(temporary).arg(file.error());
        }
        return false;
    }
    if (file.write(data) != data.size() || !file.flush()) {
        file.close();
        QFile::remove(temporary);
        if (errorText) {
            *errorText = QStringLiteral("cannot write %1").arg(temporary);
        }
        return false;
    }
    file.close();
    QElapsedTimer elapsed;
    elapsed.start();
    // rename(2) replaces the target in one step; it only fails here for reasons a retry may cure.
    while (std::rename(QFile::encodeName(temporary).constData(),
                       QFile::encodeName(path).constData()) != 0) {
        if (elapsed.elapsed() >= timeoutMs) {
            const int error = errno;
            QFile::remove(temporary);
            if (errorText) {
                *errorText = QStringLiteral("cannot replace %1 (error %2)").arg(path).arg(error);
            }
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

QByteArray readFileShared(const QString& path, bool* opened) {
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened) {
        *opened = ok;
    }
    return ok ? file.readAll() : QByteArray();
}
