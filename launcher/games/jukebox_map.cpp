/*
 * Names each game's jukebox file and passes draw requests on to one hook shared by the whole
 * process.
 */
#include "launcher/games/jukebox_map.h"

#include <QDir>

#include "launcher/core/settings.h"

namespace jukebox {

namespace {

DrawShuffleHook& installedHook() {
    // Built on first use, so it is ready whenever the first caller comes.
    static DrawShuffleHook hook;
    return hook;
}

} // namespace

QString mapFilePath(const QString& gameId) {
    return QDir(settings::dir()).filePath(QStringLiteral("jukebox-%1.txt").arg(gameId));
}

void setDrawShuffleHook(DrawShuffleHook hook) {
    installedHook() = std::move(hook);
}

void requestDrawShuffle(const QString& gameId) {
    if (installedHook()) {
        installedHook()(gameId);
    }
}

} // namespace jukebox
