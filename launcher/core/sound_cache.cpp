/*
 * Keeps the bytes of each sound in a static map keyed by path, so the first call reads the file
 * and later ones go straight to the player.
 */
#include "launcher/core/sound_cache.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include "host/chime/chime.h"
#include "launcher/core/data_resources.h"

bool playCachedSound(const QString& path) {
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        initDataResources();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        it = cache.insert(path, file.readAll());
    }
    // A file that opened but gave no bytes stays in the map and fails each time; one that could
    // not be opened was never added, so the next call tries it again.
    if (it->isEmpty()) {
        return false;
    }
    return host::chime::PlayWav(it->constData(), static_cast<std::size_t>(it->size()));
}
