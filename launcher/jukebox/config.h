#pragma once

#include <QMap>
#include <QString>

#include <array>

namespace jukebox {

// Slot key to song reference, or "own" for the game's own music.
using Playlist = QMap<QString, QString>;

// One game's music choice, kept in the settings store under "jukebox/<game id>/".
struct Config {
    QString set = QStringLiteral("own");
    std::array<Playlist, 3> playlists;
    quint32 shuffleDraw = 1;
};

// Reads the game's keys, migrating the older per-slot keys in memory; never writes.
Config loadConfig(const QString& gameId);
// Writes "set", "playlist1".."playlist3" and "shuffle_draw", in that order.
void saveConfig(const QString& gameId, const Config& config);

} // namespace jukebox
