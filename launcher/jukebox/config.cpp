/*
 * Loads and saves one game's music choice under a settings prefix of its own. loadConfig reads the
 * stored playlists first and calls migrate only when no set is stored, so the older keys then
 * select a preset or fold into playlist 1. The migrated result exists only in the returned Config
 * until saveConfig stores it; from then on the stored set keeps migrate from running.
 */
#include "launcher/jukebox/config.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "launcher/core/settings.h"
#include "launcher/jukebox/catalog.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/soundtrack.h"

namespace jukebox {

namespace {

const QString AUTO = QStringLiteral("auto");

QString prefixOf(const QString& gameId) {
    return QStringLiteral("jukebox/") + gameId + QLatin1Char('/');
}

// Broken JSON gives an empty object and so an empty playlist; a value that is not a string becomes
// an empty one.
Playlist parsePlaylist(const QString& text) {
    Playlist playlist;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        playlist.insert(it.key(), it.value().toString());
    }
    return playlist;
}

// The older form: one key per slot and a soundtrack, folded into playlist 1.
void migrate(const QString& gameId, Config& config) {
    const QString prefix = prefixOf(gameId);
    const QString soundtrackId = settings::value(prefix + QStringLiteral("soundtrack")).toString();
    const QString select = settings::value(prefix + QStringLiteral("select")).toString();
    Playlist choices;
    // A missing key and "auto" both mean that no song was picked for this slot, which leaves it to
    // the soundtrack.
    if (!select.isEmpty() && select != AUTO) {
        choices.insert(QStringLiteral("screen:select"), select);
    }
    if (const CatalogGame* game = gameCatalog(gameId)) {
        for (const Slot& slot : game->slotList) {
            // The older form's one screen key, "select", is handled above.
            if (slot.arena < 0) {
                continue;
            }
            const QString song =
                settings::value(prefix + QStringLiteral("stage_") + QString::number(slot.arena))
                    .toString();
            if (!song.isEmpty() && song != AUTO) {
                choices.insert(slot.key, song);
            }
        }
    }
    if (choices.isEmpty()) {
        if (!soundtrackId.isEmpty()) {
            // With a soundtrack and no picks, the preset alone says everything, so the playlists
            // stay untouched.
            config.set = QStringLiteral("preset:") + soundtrackId;
        }
        return;
    }
    if (!soundtrackId.isEmpty()) {
        const QList<Soundtrack> soundtracks = scanMusicFolder(musicFolder());
        // A soundtrack that is no longer found adds nothing, and the picks below still go in.
        if (const Soundtrack* soundtrack = findSoundtrack(soundtracks, soundtrackId)) {
            const Playlist preset = presetSongs(gameId, *soundtrack);
            for (auto it = preset.begin(); it != preset.end(); ++it) {
                // The preset fills gaps only, while the picks further down overwrite. If playlist
                // 1 holds stage:3 and the preset has stage:3 and stage:5, only stage:5 is added; a
                // pick for stage:3 then replaces the stored one.
                if (!config.playlists[0].contains(it.key())) {
                    config.playlists[0].insert(it.key(), it.value());
                }
            }
        }
    }
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        config.playlists[0].insert(it.key(), it.value());
    }
    config.set = QStringLiteral("playlist:1");
}

} // namespace

Config loadConfig(const QString& gameId) {
    Config config;
    const QString prefix = prefixOf(gameId);
    // Stored playlists count whether or not a set was stored with them: a save must not lose them.
    for (int n = 0; n < 3; ++n) {
        // Indexes start at 0 and key names at 1, so playlists[0] is "playlist1".
        config.playlists[n] = parsePlaylist(
            settings::value(prefix + QStringLiteral("playlist") + QString::number(n + 1))
                .toString());
    }
    config.shuffleDraw = settings::value(prefix + QStringLiteral("shuffle_draw"), 1u).toUInt();
    const QString set = settings::value(prefix + QStringLiteral("set")).toString();
    if (set.isEmpty()) {
        migrate(gameId, config);
    } else {
        config.set = set;
    }
    return config;
}

void saveConfig(const QString& gameId, const Config& config) {
    const QString prefix = prefixOf(gameId);
    settings::setValue(prefix + QStringLiteral("set"), config.set);
    for (int n = 0; n < 3; ++n) {
        QJsonObject object;
        for (auto it = config.playlists[n].begin(); it != config.playlists[n].end(); ++it) {
            object.insert(it.key(), it.value());
        }
        // An empty playlist is written as "{}" rather than skipped, so clearing one also clears
        // what was stored.
        settings::setValue(prefix + QStringLiteral("playlist") + QString::number(n + 1),
                           QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    settings::setValue(prefix + QStringLiteral("shuffle_draw"), config.shuffleDraw);
}

} // namespace jukebox
