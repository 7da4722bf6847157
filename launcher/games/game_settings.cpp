/*
 * Looks up the launcher's settings with a default for each, works out the folders and files of a
 * game, and writes the display choices to a text file. Each getter asks the settings store again
 * on every call and keeps no copy, so a changed setting shows at the next call. writeDisplayFile
 * goes through those same getters, so the file carries their defaults and limits. Paths build on
 * two roots: the settings folder, and the folder of the running program.
 */
#include "launcher/games/game_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"

namespace gamesettings {

namespace {

QString launcherDir() {
    return QCoreApplication::applicationDirPath();
}

QString joined(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

} // namespace

QString sessionsDir() {
    return joined(settings::dir(), QStringLiteral("sessions"));
}

QString toolchainDir() {
    return joined(launcherDir(), QStringLiteral("toolchain"));
}

QString defaultGameFolder(const QString& gameId) {
    const QString folder = joined(launcherDir(), QStringLiteral("games/") + gameId);
    // An empty result means the folder is not there, so a caller can tell a missing game from a
    // found one.
    return QFileInfo(folder).isDir() ? folder : QString();
}

QString gameExe(const QString& gameId) {
    // A stored program path wins and is returned as it stands, with no check that the file exists.
    const QString stored = settings::value(QStringLiteral("games/%1/exe").arg(gameId)).toString();
    if (!stored.isEmpty()) {
        return stored;
    }
    QString folder = settings::value(QStringLiteral("games/%1/folder").arg(gameId)).toString();
    if (folder.isEmpty()) {
        // This may still be empty; the paths built below are then relative to the working
        // directory.
        folder = defaultGameFolder(gameId);
    }
    const QString name = gameId.toUpper();
    const QString beside = joined(folder, name);
    // For id "abc" in folder /g the answer is /g/ABC if that exists, otherwise
    // /g/out/build/release/ABC, which is returned even when nothing is there.
    return QFileInfo::exists(beside) ? beside
                                     : joined(folder, QStringLiteral("out/build/release/") + name);
}

QString pythonPath() {
    return settings::value(QStringLiteral("tools/python"), QStringLiteral("python")).toString();
}

bool devBackground() {
    return settings::value(QStringLiteral("dev/background"), false).toBool();
}

QString displayMode() {
    return settings::value(QStringLiteral("display/mode"), QStringLiteral("borderless")).toString();
}

QString resolution() {
    return settings::value(QStringLiteral("display/resolution"), QStringLiteral("desktop"))
        .toString();
}

bool vsync() {
    return settings::value(QStringLiteral("display/vsync"), true).toBool();
}

bool adaptiveSync() {
    return settings::value(QStringLiteral("display/adaptive_sync"), false).toBool();
}

bool stretch4x3() {
    return settings::value(QStringLiteral("display/stretch_4x3"), true).toBool();
}

int brightness() {
    // Text that is no number reads as 0 and so becomes 50, not the default 100.
    return std::clamp(settings::value(QStringLiteral("display/brightness"), 100).toInt(), 50, 200);
}

bool frameData() {
    return settings::value(QStringLiteral("display/frame_data"), true).toBool();
}

QStringList volumeNames() {
    // Each name ends both a settings key ("display/volume_music") and a line of the display file
    // ("volume_music=").
    return {QStringLiteral("master"),    QStringLiteral("music"),   QStringLiteral("environment"),
            QStringLiteral("announcer"), QStringLiteral("effects"), QStringLiteral("voices")};
}

int volume(const QString& channel) {
    // A stored 180 gives 150 and a negative value gives 0; a channel with nothing stored gives
    // 100.
    return std::clamp(settings::value(QStringLiteral("display/volume_") + channel, 100).toInt(), 0,
                      150);
}

QString displayFilePath() {
    return joined(settings::dir(), QStringLiteral("display.txt"));
}

void writeDisplayFile() {
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // The five-text arg fills %1 to %5 in one pass. Each later arg takes the lowest marker left,
    // so brightness must come before the frame data flag.
    QString text = QStringLiteral("mode=%1\nresolution=%2\nvsync=%3\nadaptive_sync=%4\n"
                                  "stretch_4x3=%5\nbrightness=%6\nframe_data=%7\n")
                       .arg(displayMode(), resolution(), flag(vsync()), flag(adaptiveSync()),
                            flag(stretch4x3()))
                       .arg(brightness())
                       .arg(flag(frameData()));
    for (const QString& channel : volumeNames()) {
        text += QStringLiteral("volume_%1=%2\n").arg(channel).arg(volume(channel));
    }
    writeFileAtomic(displayFilePath(), text.toUtf8(), nullptr, 1000);
}

} // namespace gamesettings
