#pragma once

#include <QString>
#include <QVariant>

// The launcher's settings file. open() runs once, before anything that logs.
namespace settings {

void open(const QString& configPath);
QString iniPath();
QString dir();
QVariant value(const QString& key, const QVariant& defaultValue = {});
void setValue(const QString& key, const QVariant& value);

} // namespace settings
