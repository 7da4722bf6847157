// The well-known keys: name, built-in default and clamp of each, in one table-like file.
#include "launcher/core/settings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "launcher/core/atomic_file.h"
#include "launcher/core/game_catalog.h"

namespace {

constexpr int DISPLAY_WRITE_TIMEOUT_MS = 1000;
// The search in repoRoot() counts from 0 up to and including this value, so it looks in the
// launcher folder and up to seven folders above it, eight in all.
constexpr int REPO_ROOT_PARENTS = 7;

// Runtime builds of a source checkout: one folder per game id under the repo root.
const QString GAME_BUILDS_FOLDER = QStringLiteral("builds");

QString text(const char* key, const char* fallback) {
    return settings::value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString();
}

bool flag(const char* key, bool fallback) {
    return settings::value(QString::fromLatin1(key), fallback).toBool();
}

// The fallback stands in only for a missing key. A stored value that is not a number converts to
// 0, which bounded() then lifts to its low end: "abc" for the brightness reads as 50.
int number(const QString& key, int fallback) {
    return settings::value(key, fallback).toInt();
}

// std::clamp needs low <= high, so keep each caller's range in that order.
int bounded(const QString& key, int fallback, int low, int high) {
    return std::clamp(number(key, fallback), low, high);
}

} // namespace

namespace settings {

QString displayMode() {
    return text("display/mode", "borderless");
}
QString resolution() {
    return text("display/resolution", "desktop");
}
bool vsync() {
    return flag("display/vsync", true);
}
bool adaptiveSync() {
    return flag("display/adaptive_sync", false);
}
bool stretch4x3() {
    return flag("display/stretch_4x3", true);
}
// A stored 20 reads as 50 and a stored 250 as 200; the display file gets the clamped number too,
// since displayFileText() calls this.
int brightness() {
    return bounded(QStringLiteral("display/brightness"), 100, 50, 200);
}
bool frameData() {
    return flag("display/frame_data", true);
}
// The channel is appended to the key as it is, so "music" reads display/volume_music. A name
// outside volumeNames() is not rejected; it simply gives 100 unless such a key is stored.
int volume(const QString& channel) {
    return bounded(QStringLiteral("display/volume_") + channel, 100, 0, 150);
}
bool autoDelay() {
    return flag("rodado/auto_delay", true);
}
int delay() {
    return bounded(QStringLiteral("rodado/delay"), 1, 0, 4);
}
int gamePort() {
    return number(QStringLiteral("rodado/game_port"), 7001);
}
bool hideIp() {
    return flag("rodado/hide_ip", false);
}
bool hideIpAlways() {
    return flag("rodado/hide_ip_always", false);
}
bool matchSound() {
    return flag("rodado/match_sound", true);
}
// Passed on unclamped. The default matches the fallback row of fillMaxPingCombo(), and 0 is the
// value of that box's "Any" row.
int maxPing() {
    return number(QStringLiteral("rodado/max_ping"), 150);
}
bool pickInGame() {
    return flag("rodado/pick_in_game", true);
}
bool practiceWhileWaiting() {
    return flag("rodado/practice_while_waiting", true);
}
QString region() {
    return text("rodado/region", "eu");
}
bool searchAgain() {
    return flag("rodado/search_again", true);
}
bool strict() {
    return flag("rodado/strict", false);
}
bool upnp() {
    return flag("rodado/upnp", true);
}
bool deathTraps() {
    return flag("rodado/death_traps", true);
}
QString serverAddress() {
    return text("server/address", "127.0.0.1:7777");
}
QString serverFingerprint() {
    return text("server/fingerprint", "");
}
QString pythonPath() {
    return text("tools/python", "python");
}
bool devBackground() {
    return flag("dev/background", false);
}
bool udpBlocked() {
    return flag("dev/udp_blocked", false);
}
bool udpLoopback() {
    return flag("dev/udp_loopback", false);
}
// Trimmed so that a value of blanks alone counts as empty and selects the search.
QString upnpLocation() {
    return text("dev/upnp_location", "").trimmed();
}
// Each n has its own key (dev/local_port1, dev/local_port2), but only the default for 1 is 7001;
// any other n defaults to 7002, so that two local players do not share a port.
int devLocalPort(int n) {
    return number(QStringLiteral("dev/local_port%1").arg(n), n == 1 ? 7001 : 7002);
}

// Each name is used twice: as the end of its settings key in volume() and as the end of its line
// name in displayFileText(). Renaming one leaves the user's stored level behind under the old key.
// The order here is the order of the lines in the display file.
QStringList volumeNames() {
    return {QStringLiteral("master"),    QStringLiteral("music"),   QStringLiteral("environment"),
            QStringLiteral("announcer"), QStringLiteral("effects"), QStringLiteral("voices")};
}

QString displayFilePath() {
    return dir() + QStringLiteral("/display.txt");
}

QString sessionsDir() {
    return dir() + QStringLiteral("/sessions");
}

QString toolchainDir() {
    return launcherDir() + QStringLiteral("/toolchain");
}

bool hasGamesFolder() {
    return QFileInfo(launcherDir() + QStringLiteral("/games")).isDir();
}

// Empty when the folder does not exist; gameFolder() relies on that to move on to the source
// checkout.
QString defaultGameFolder(const QString& gameId) {
    const QString folder = launcherDir() + QStringLiteral("/games/") + gameId;
    return QFileInfo(folder).isDir() ? folder : QString();
}

// Tries the stored folder, then games/<id> beside the launcher, then builds/<id> under the repo
// root. Only the middle one is checked for existence, so the result can name a folder that is not
// there.
QString gameFolder(const QString& gameId) {
    QString folder = value(QStringLiteral("games/%1/folder").arg(gameId), QString()).toString();
    if (folder.isEmpty()) {
        folder = defaultGameFolder(gameId);
    }
    if (folder.isEmpty()) {
        folder = QDir(repoRoot()).filePath(GAME_BUILDS_FOLDER + QLatin1Char('/') + gameId);
    }
    return folder;
}

// A stored path wins and is returned as it stands, without a look at the disk. Otherwise the file
// name is joined to gameFolder(), so a change of the game's folder moves the program path with it.
QString gameExe(const QString& gameId) {
    const QString stored = value(QStringLiteral("games/%1/exe").arg(gameId), QString()).toString();
    if (!stored.isEmpty()) {
        return stored;
    }
    QString fileName;
    if (const GameInfo* game = GameCatalog::instance().find(gameId)) {
        fileName = game->defaultExe;
    }
    if (fileName.isEmpty()) {
        // Used when the catalogue does not know the id or gives no program name: an id "abc"
        // becomes "ABC", with no extension added.
        fileName = gameId.toUpper();
    }
    const QDir folder(gameFolder(gameId));
    const QString beside = folder.filePath(fileName);
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    // The build output folder is the last resort and is not checked, so callers can get a path to
    // a file that does not exist.
    return folder.filePath(QStringLiteral("out/build/release/") + fileName);
}

// Reads the same key as gameExe(), so the files and the program come from one place: a stored
// D:/x/game.exe gives D:/x even when another folder is set for the game. QFileInfo resolves a
// relative path against the current directory.
QString gameFilesFolder(const QString& gameId) {
    const QString stored = value(QStringLiteral("games/%1/exe").arg(gameId), QString()).toString();
    return stored.isEmpty() ? gameFolder(gameId) : QFileInfo(stored).absolutePath();
}

QString repoRoot() {
    const QString stored = value(QStringLiteral("tools/repo_root"), QString()).toString();
    // An absolute folder passes through; "../src" with the launcher in C:/app becomes C:/src once
    // cleanPath has folded the dots.
    if (!stored.isEmpty()) {
        // A relative folder is the launcher folder's (where defaults.ini sits).
        return QDir::cleanPath(QDir(launcherDir()).absoluteFilePath(stored));
    }
    QDir folder(launcherDir());
    for (int level = 0; level <= REPO_ROOT_PARENTS; ++level) {
        // This script marks the top of a source checkout; moving it in the tree breaks the search
        // unless tools/repo_root is set.
        if (QFileInfo::exists(folder.filePath(QStringLiteral("tools/py/xiso.py")))) {
            return folder.absolutePath();
        }
        // cdUp() fails at the top of the drive, which ends the search before the limit is reached.
        if (!folder.cdUp()) {
            break;
        }
    }
    return launcherDir();
}

// One name=value line per setting, each ended by a newline, switches as 1 or 0. Mode and
// resolution are copied as stored, while brightness and volumes pass through their clamps.
QByteArray displayFileText() {
    const auto bit = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // Concatenated rather than arg()-chained, so a stored value cannot act as a placeholder.
    QString out = QStringLiteral("mode=") + displayMode() + QStringLiteral("\nresolution=") +
                  resolution() + QStringLiteral("\nvsync=") + bit(vsync()) +
                  QStringLiteral("\nadaptive_sync=") + bit(adaptiveSync()) +
                  QStringLiteral("\nstretch_4x3=") + bit(stretch4x3()) +
                  QStringLiteral("\nbrightness=") + QString::number(brightness()) +
                  QStringLiteral("\nframe_data=") + bit(frameData()) + QLatin1Char('\n');
    for (const QString& channel : volumeNames()) {
        out += QStringLiteral("volume_") + channel + QLatin1Char('=') +
               QString::number(volume(channel)) + QLatin1Char('\n');
    }
    return out.toLatin1();
}

// The whole text is rebuilt from the settings on each call, so a new value must be stored before
// this runs or the file keeps the old one.
void writeDisplayFile() {
    writeFileAtomic(displayFilePath(), displayFileText(), nullptr, DISPLAY_WRITE_TIMEOUT_MS);
}

} // namespace settings
