#include "launcher/core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <memory>

namespace {

struct Stores {
    QString launcherDir;
    QString iniPath;
    QString dir;
    std::unique_ptr<QSettings> user;
    std::unique_ptr<QSettings> defaults;
};

Stores& stores() {
    static Stores instance;
    return instance;
}

constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;

// The file holds the sign-in token: nobody but its owner may read it.
void keepOwnerOnly(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink() && (QFile::permissions(path) & OTHERS)) {
        QFile::setPermissions(path, OWNER_ONLY);
    }
}

// Whether the file already holds `value` for a key whose value reads back as `stored`: a value
// read from the file is text, one set since the file was read keeps its own type. Anything this
// cannot tell for sure counts as a change.
bool holds(const QVariant& stored, const QVariant& value) {
    if (stored.metaType() == value.metaType()) {
        return stored == value;
    }
    if (stored.typeId() != QMetaType::QString) {
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return stored.toString() == value.toString();
    default:
        return false;
    }
}

bool folderIsWritable(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.write-test"));
    if (!probe.open(QIODevice::WriteOnly)) {
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

} // namespace

namespace settings {

void open(const QString& configPath) {
    open(configPath, QCoreApplication::applicationDirPath());
}

void open(const QString& configPath, const QString& launcherFolder) {
    Stores& s = stores();
    s.launcherDir = QDir(launcherFolder).absolutePath();
    const QString& launcherDir = s.launcherDir;
    if (configPath.isEmpty()) {
        QDir().mkpath(launcherDir);
        QString folder = launcherDir;
        if (!folderIsWritable(folder)) {
            folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        }
        s.iniPath = QDir(folder).absoluteFilePath(QStringLiteral("brux-launcher.ini"));
    } else {
        s.iniPath = QFileInfo(configPath).absoluteFilePath();
    }
    s.dir = QFileInfo(s.iniPath).absolutePath();
    if (!QFileInfo::exists(s.dir)) {
        QDir().mkpath(s.dir);
        QFile::setPermissions(s.dir, OWNER_ONLY | QFileDevice::ExeOwner);
    }
    QDir().mkpath(s.dir + QStringLiteral("/sessions"));
    if (!QFileInfo::exists(s.iniPath)) {
        QFile create(s.iniPath);
        if (create.open(QIODevice::WriteOnly)) {
            create.setPermissions(OWNER_ONLY);
        }
    }
    keepOwnerOnly(s.iniPath);
    s.user = std::make_unique<QSettings>(s.iniPath, QSettings::IniFormat);
    const QString defaultsPath = launcherDir + QStringLiteral("/defaults.ini");
    if (QFileInfo::exists(defaultsPath)) {
        s.defaults = std::make_unique<QSettings>(defaultsPath, QSettings::IniFormat);
    } else {
        s.defaults.reset();
    }
}

QString configProblem(const QString& configPath) {
    if (configPath.isEmpty()) {
        return {};
    }
    const QFileInfo info(QFileInfo(configPath).absoluteFilePath());
    // A missing file is made; anything else has to be a regular file already (a link to a
    // missing file would be made through the link).
    if (!info.exists() && !info.isSymLink()) {
        return {};
    }
    if (info.isFile() && info.exists()) {
        return {};
    }
    return QCoreApplication::translate("settings", "The settings file %1 is not a file.")
        .arg(QDir::toNativeSeparators(info.absoluteFilePath()));
}

QString writeProblem() {
    const Stores& s = stores();
    const auto problem = [&s](const QString& reason) {
        return QCoreApplication::translate("settings", "Cannot write the settings file %1: %2.")
            .arg(QDir::toNativeSeparators(s.iniPath), reason);
    };
    QFile file(s.iniPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return problem(file.errorString());
    }
    file.close();
    // Every save replaces the file through a new one in its folder.
    QTemporaryFile probe(s.dir + QStringLiteral("/.write-test-XXXXXX"));
    if (!probe.open()) {
        return problem(probe.errorString());
    }
    return {};
}

QString launcherDir() {
    return stores().launcherDir;
}

QString iniPath() {
    return stores().iniPath;
}

QString dir() {
    return stores().dir;
}

QVariant value(const QString& key, const QVariant& defaultValue) {
    const Stores& s = stores();
    if (s.user && s.user->contains(key)) {
        return s.user->value(key);
    }
    if (s.defaults && s.defaults->contains(key)) {
        return s.defaults->value(key);
    }
    return defaultValue;
}

void setValue(const QString& key, const QVariant& value) {
    Stores& s = stores();
    if (!s.user) {
        return;
    }
    // The file already says so: nothing to save, nothing to flush (unless the last save failed,
    // when what is held may be only in memory).
    if (s.user->status() == QSettings::NoError && s.user->contains(key) &&
        holds(s.user->value(key), value)) {
        return;
    }
    s.user->setValue(key, value);
    // The save writes a new file that takes the old one's mode, which open() made owner-only.
    s.user->sync();
    if (key.startsWith(QStringLiteral("display/"))) {
        writeDisplayFile();
    }
}

} // namespace settings
