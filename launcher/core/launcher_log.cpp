#include "launcher/core/launcher_log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

#include "launcher/core/settings.h"

void launcherLog(const QString& message) {
    static QMutex lock;
    QMutexLocker locker(&lock);
    // Before the settings are open there is no log folder: the line is dropped.
    const QString folder = settings::dir();
    if (folder.isEmpty()) {
        return;
    }
    QFile file(folder + QStringLiteral("/brux-launcher.log"));
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        return;
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    file.write((stamp + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8());
}
