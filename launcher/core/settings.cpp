#include "launcher/core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings>& userStore() {
    static std::unique_ptr<QSettings> store;
    return store;
}

QString& iniPathValue() {
    static QString path;
    return path;
}

} // namespace

namespace settings {

void open(const QString& configPath) {
    QString path = configPath;
    if (path.isEmpty()) {
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/brux-launcher.ini");
    }
    iniPathValue() = QFileInfo(path).absoluteFilePath();
    QDir().mkpath(QFileInfo(iniPathValue()).absolutePath());
    userStore() = std::make_unique<QSettings>(iniPathValue(), QSettings::IniFormat);
}

QString iniPath() {
    return iniPathValue();
}

QString dir() {
    return QFileInfo(iniPathValue()).absolutePath();
}

QVariant value(const QString& key, const QVariant& defaultValue) {
    if (!userStore()) {
        return defaultValue;
    }
    return userStore()->value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& value) {
    if (!userStore()) {
        return;
    }
    userStore()->setValue(key, value);
    userStore()->sync();
}

} // namespace settings
