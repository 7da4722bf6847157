#pragma once

// The settings this folder reads, until the settings store offers its own accessors.

#include <QString>
#include <QStringList>

namespace gamesettings {

QString sessionsDir();
QString toolchainDir();
QString defaultGameFolder(const QString& gameId);
QString gameExe(const QString& gameId);
QString pythonPath();
bool devBackground();
QString displayMode();
QString resolution();
bool vsync();
bool adaptiveSync();
bool stretch4x3();
int brightness();
bool frameData();
QStringList volumeNames();
int volume(const QString& channel);
QString displayFilePath();
void writeDisplayFile();

} // namespace gamesettings
