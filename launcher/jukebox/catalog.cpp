/*
 * Loads the catalogue of replaceable music slots from a JSON resource and looks up one game's
 * entry. loadCatalog goes through each game's stages and then its screens; readCatalogSlot fills
 * the fields both kinds share, and the loop adds the id and the key under which playlists store a
 * choice. Members of the wrong type become empty defaults rather than errors.
 */
#include "launcher/jukebox/catalog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "launcher/jukebox/resources.h"

namespace jukebox {

namespace {

QString textOf(const QJsonObject& object, const char* member) {
    const QJsonValue value = object.value(QLatin1String(member));
    return value.isString() ? value.toString() : QString();
}

} // namespace

// A known word becomes a single negative marker. Any other string falls through to toArray(),
// which is empty for a non-array, and so means the default selection. An element that is not a
// number becomes 0.
QList<int> readStreamSpec(const QJsonValue& value) {
    if (value.isString()) {
        const QString text = value.toString();
        if (text == QLatin1String("all")) {
            return {STREAMS_ALL};
        }
        if (text == QLatin1String("cue")) {
            return {STREAMS_CUE};
        }
        if (text == QLatin1String("finish")) {
            return {STREAMS_FINISH};
        }
    }
    QList<int> streams;
    for (const QJsonValue& element : value.toArray()) {
        streams.append(element.toInt(0));
    }
    return streams;
}

Slot readCatalogSlot(const QJsonObject& object) {
    Slot slot;
    slot.name = textOf(object, "name");
    slot.bank = textOf(object, "bank");
    slot.streams = readStreamSpec(object.value(QLatin1String("streams")));
    slot.why = textOf(object, "why");
    const QJsonValue tags = object.value(QLatin1String("tags"));
    if (tags.isArray()) {
        for (const QJsonValue& tag : tags.toArray()) {
            slot.tags.append(tag.toString().toLower());
        }
    }
    return slot;
}

Catalog loadCatalog() {
    ensureResources();
    Catalog catalog;
    QFile file(QStringLiteral(":/data/jukebox.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return catalog;
    }
    const QJsonObject games =
        QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("games")).toObject();
    for (auto it = games.begin(); it != games.end(); ++it) {
        const QJsonObject game = it.value().toObject();
        CatalogGame entry{it.key(), {}};
        for (const QJsonValue& element : game.value(QLatin1String("stages")).toArray()) {
            const QJsonObject object = element.toObject();
            Slot slot = readCatalogSlot(object);
            slot.arena = object.value(QLatin1String("id")).toInt(-1);
            // Id 7 gives "stage:7". Saved playlists use these keys, so another format would orphan
            // them.
            slot.key = QStringLiteral("stage:") + QString::number(slot.arena);
            entry.slotList.append(slot);
        }
        for (const QJsonValue& element : game.value(QLatin1String("screens")).toArray()) {
            const QJsonObject object = element.toObject();
            Slot slot = readCatalogSlot(object);
            slot.screen = object.value(QLatin1String("id")).toString();
            slot.key = QStringLiteral("screen:") + slot.screen;
            entry.slotList.append(slot);
        }
        catalog.insert(entry.id, entry);
    }
    return catalog;
}

const CatalogGame* gameCatalog(const QString& gameId) {
    // The map never changes after this one load, so the returned pointers stay valid and can be
    // kept.
    static const Catalog catalog = loadCatalog();
    const auto it = catalog.constFind(gameId);
    return it == catalog.constEnd() ? nullptr : &it.value();
}

// Folders are dropped, so the reference survives a move of the music folder: "ost" and
// "D:/music/ost/01.mp3" give "ost/01.mp3".
QString songRef(const QString& soundtrackId, const QString& path) {
    return soundtrackId + QLatin1Char('/') + QFileInfo(path).fileName();
}

} // namespace jukebox
