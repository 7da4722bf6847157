#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace jukebox {

// Stream selection values beside plain stream numbers.
inline constexpr int STREAMS_ALL = -1;
inline constexpr int STREAMS_CUE = -2;
inline constexpr int STREAMS_FINISH = -3;

// One stage or screen of a game whose music can be replaced.
struct Slot {
    QString key;    // "stage:<arena>" or "screen:<screen id>"
    int arena = -1; // -1 for a screen
    QString screen; // empty for a stage
    QString name;
    QString bank;       // empty: the slot always keeps the game's own music
    QList<int> streams; // empty: every stream of 12 s or more
    QStringList tags;   // lower case
    QString why;        // for a slot without a bank: why its music stays
};

struct CatalogGame {
    QString id;
    // Not "slots": Qt reserves that word as a macro.
    QList<Slot> slotList; // stages in file order, then screens in file order
};

using Catalog = QMap<QString, CatalogGame>;

// Reads the compiled-in catalogue; a missing or broken resource gives an empty catalogue.
Catalog loadCatalog();
// The game's entry (exact id), or null. The first call loads the catalogue once per process.
const CatalogGame* gameCatalog(const QString& gameId);

Slot readCatalogSlot(const QJsonObject& object);
QList<int> readStreamSpec(const QJsonValue& value);

// soundtrackId + "/" + the file name of path.
QString songRef(const QString& soundtrackId, const QString& path);

} // namespace jukebox
