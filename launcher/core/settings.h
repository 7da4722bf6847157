#pragma once

// The launcher's settings file (brux-launcher.ini) and the read-only defaults.ini beside the
// launcher. open() runs once, before anything that logs. Every lookup takes the user's file, then
// defaults.ini, then the caller's default; every write is on disk before setValue returns.
// GUI thread only, except dir(), which is fixed at start-up and may be read anywhere.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace settings {

void open(const QString& configPath);
// Empty when `configPath` (a --config value; empty selects the default) may be opened, else the
// text for the user: a folder, a device or a dangling link is never taken for the settings file.
QString configProblem(const QString& configPath);
// After open(): empty when the settings file and its folder can be written, else the text.
QString writeProblem();
// The same with another launcher folder in place of the program's own (tests).
void open(const QString& configPath, const QString& launcherFolder);
// The folder of the launcher program (of defaults.ini, games/, toolchain/).
QString launcherDir();
QString iniPath();
QString dir();
QVariant value(const QString& key, const QVariant& defaultValue = {});
// A key under "display/" also rewrites the display file so a running game sees the change. A
// value the file already holds for the key writes nothing.
void setValue(const QString& key, const QVariant& value);

// Paths; none of these creates anything.
QString displayFilePath();
QString sessionsDir();
QString toolchainDir();
bool hasGamesFolder();
QString defaultGameFolder(const QString& gameId);
QString gameFolder(const QString& gameId);
QString gameExe(const QString& gameId);
// The folder of the game files the started program reads: the folder of the games/<id>/exe
// setting when it is set, else settings::gameFolder.
QString gameFilesFolder(const QString& gameId);
QString repoRoot();
QStringList volumeNames();

// One accessor per key: each owns its key, default and clamp.
QString displayMode();
QString resolution();
bool vsync();
bool adaptiveSync();
bool stretch4x3();
int brightness();
bool frameData();
int volume(const QString& channel);
bool autoDelay();
int delay();
int gamePort();
bool hideIp();
bool hideIpAlways();
bool matchSound();
int maxPing();
bool pickInGame();
bool practiceWhileWaiting();
QString region();
bool searchAgain();
bool strict();
bool upnp();
bool deathTraps();
QString serverAddress();
QString serverFingerprint();
QString pythonPath();
bool devBackground();
bool udpBlocked();
bool udpLoopback();
// A router description URL to use instead of searching for one; empty for a search.
QString upnpLocation();
int devLocalPort(int n);

// Rewrites the display file from the current settings; failures are ignored (the next change
// or game start writes it again).
void writeDisplayFile();
// The display file's text for the current settings.
QByteArray displayFileText();

} // namespace settings
