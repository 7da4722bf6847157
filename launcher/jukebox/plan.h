#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "launcher/jukebox/catalog.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/soundtrack.h"

namespace jukebox {

struct PlanSlot {
    QString key;
    int arena = -1;
    QString screen;
    QString bank; // empty for the finish slot: its song plays from every stage's bank
    QList<int> streams;
    QString soundtrack; // empty: the game's own music
    QString songPath;
    QString songTitle;
    QString finishPath; // on a stage with a bank: the finish screen's song
    QString finishTitle;
};

// One game's resolved music: a plain value, rebuilt whenever it is needed.
struct Plan {
    // Not "slots": Qt reserves that word as a macro.
    QList<PlanSlot> slotList; // catalogue order
    QStringList notes;        // for the player, in the order they arose

    const PlanSlot* find(const QString& key) const;
};

// Pure functions of their arguments (and the compiled-in catalogue); any thread.
Plan buildPlan(const QString& gameId, const Config& config, const QList<Soundtrack>& soundtracks);
QString describeChoice(const QString& set, const QList<Soundtrack>& soundtracks);

QString setSoundtrack(const QString& set);
int playlistIndex(const QString& set);
// One of "own", "preset:<soundtrack>", "shuffle:<soundtrack>", "shuffle:*", "playlist:<1..3>".
bool validSet(const QString& set);
const Slot* findSlot(const CatalogGame& game, const QString& key);
const Track* resolveSong(const QString& ref, const QList<Soundtrack>& soundtracks,
                         QString* soundtrackId = nullptr);
const Soundtrack* findSoundtrack(const QList<Soundtrack>& soundtracks, const QString& id);

QMap<QString, QString> presetSongs(const QString& gameId, const Soundtrack& soundtrack);
QMap<QString, const Track*> matchPreset(const CatalogGame& game, const Soundtrack& soundtrack);
QMap<QString, QString> shuffleSongs(const CatalogGame& game, const QList<Soundtrack>& soundtracks,
                                    const QString& soundtrackId, quint32 draw);

bool isStageSong(const Track& track);
const Track* finisherTrack(const Soundtrack& soundtrack);

} // namespace jukebox
