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
    // The owner's only, as the settings beside it: it names addresses and the player's folders.
    constexpr QFileDevice::Permissions OWNER_ONLY =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(folder + QStringLiteral("/brux-launcher.log"));
    if (!file.open(QIODevice::Append | QIODevice::Text, OWNER_ONLY)) {
        return;
    }
    if (file.permissions() != OWNER_ONLY) {
        file.setPermissions(OWNER_ONLY); // a log an older version made
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    file.write((stamp + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8());
}
