/*
 * Turns one JSON descriptor per known game into plain value structs and answers lookups over them.
 * load readies the built-in data and hands its folder to loadFrom, which parses each file and
 * passes the root object through the read helpers. Those helpers report nothing: an absent key or
 * a wrong type becomes a default, so a load fails only on a file that cannot be opened or parsed.
 * The find methods return pointers into the catalog's own lists, which a reload invalidates.
 */
#include "launcher/core/game_catalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "launcher/core/data_resources.h"

namespace {

// Fixes both the files that are read and the order of the games list.
const char* const GAME_IDS[] = {"tqko", "tqb", "tqn"};

Fighter readFighter(const QJsonObject& object) {
    Fighter fighter;
    fighter.id = object.value(QStringLiteral("id")).toString();
    fighter.name = object.value(QStringLiteral("name")).toString();
    fighter.secret = object.value(QStringLiteral("secret")).toBool(false);
    return fighter;
}

GameMode readMode(const QJsonObject& object) {
    GameMode mode;
    mode.id = object.value(QStringLiteral("id")).toString();
    mode.name = object.value(QStringLiteral("name")).toString();
    mode.description = object.value(QStringLiteral("description")).toString();
    mode.roster = object.value(QStringLiteral("roster")).toString();
    // An absent key gives "launcher", as in the struct; an empty string in the file stays empty.
    mode.characterSelect =
        object.value(QStringLiteral("character_select")).toString(QStringLiteral("launcher"));
    mode.rodado = object.value(QStringLiteral("rodado")).toBool(false);
    mode.ranked = object.value(QStringLiteral("ranked")).toBool(false);
    // An entry that is no whole number is kept as 0, so the list has the array's length.
    for (const QJsonValue round : object.value(QStringLiteral("rounds")).toArray()) {
        mode.rounds.append(round.toInt(0));
    }
    mode.defaultRounds = object.value(QStringLiteral("default_rounds")).toInt(3);
    mode.deathTraps = object.value(QStringLiteral("death_traps")).toBool(false);
    mode.lobbyOnly = object.value(QStringLiteral("lobby_only")).toBool(false);
    return mode;
}

GameInfo readGame(const QJsonObject& object) {
    GameInfo game;
    game.id = object.value(QStringLiteral("id")).toString();
    game.title = object.value(QStringLiteral("title")).toString();
    game.shortTitle = object.value(QStringLiteral("short")).toString();
    game.edition = object.value(QStringLiteral("edition")).toString();
    game.titleId = object.value(QStringLiteral("title_id")).toString();
    game.defaultExe = object.value(QStringLiteral("default_exe")).toString();
    game.xbeSha1 = object.value(QStringLiteral("xbe_sha1")).toString();
    // toInteger works in 64 bits, so 4000000000 arrives whole; toInt would take it for out of
    // range and return the default.
    game.xbeTime = static_cast<uint32_t>(object.value(QStringLiteral("xbe_time")).toInteger(0));
    game.xbeVersion =
        static_cast<uint32_t>(object.value(QStringLiteral("xbe_version")).toInteger(0));
    game.notes = object.value(QStringLiteral("notes")).toString();
    for (const QJsonValue mode : object.value(QStringLiteral("modes")).toArray()) {
        game.modes.append(readMode(mode.toObject()));
    }
    const QJsonObject rosters = object.value(QStringLiteral("rosters")).toObject();
    for (auto it = rosters.begin(); it != rosters.end(); ++it) {
        // The key is created even for an empty array, so roster() then returns that empty list
        // instead of falling back to "fighters".
        QList<Fighter>& roster = game.rosters[it.key()];
        for (const QJsonValue fighter : it.value().toArray()) {
            roster.append(readFighter(fighter.toObject()));
        }
    }
    for (const QJsonValue entry : object.value(QStringLiteral("not_on_xbox")).toArray()) {
        game.notOnXbox.append(entry.toObject().value(QStringLiteral("name")).toString());
    }
    return game;
}

} // namespace

// The pointer goes into modes and lasts as long as that list is unchanged. Of two modes with the
// same id the first is found.
const GameMode* GameInfo::findMode(const QString& modeId) const {
    for (const GameMode& mode : modes) {
        if (mode.id == modeId) {
            return &mode;
        }
    }
    return nullptr;
}

QList<GameMode> GameInfo::rodadoModes() const {
    QList<GameMode> online;
    for (const GameMode& mode : modes) {
        if (mode.rodado) {
            online.append(mode);
        }
    }
    return online;
}

QList<Fighter> GameInfo::roster(const QString& modeId) const {
    const QString fighters = QStringLiteral("fighters");
    const GameMode* mode = findMode(modeId);
    // An unknown mode and a mode that names no roster both use "fighters". A named roster missing
    // from the hash gets there through the last line.
    const QString key = mode && !mode->roster.isEmpty() ? mode->roster : fighters;
    if (auto it = rosters.constFind(key); it != rosters.constEnd()) {
        return it.value();
    }
    return rosters.value(fighters);
}

QString GameInfo::fighterName(const QString& fighterId) const {
    // Hash order is unspecified, so an id that stands in several rosters needs the same name in
    // each for a fixed answer.
    for (const QList<Fighter>& roster : rosters) {
        for (const Fighter& fighter : roster) {
            if (fighter.id == fighterId) {
                return fighter.name;
            }
        }
    }
    return fighterId;
}

GameCatalog& GameCatalog::instance() {
    // Built on the first call and empty until load fills it.
    static GameCatalog catalog;
    return catalog;
}

bool GameCatalog::load(QString* error) {
    initDataResources();
    return loadFrom(QStringLiteral(":/data"), error);
}

bool GameCatalog::loadFrom(const QString& folder, QString* error) {
    // A reload replaces the list. If "tqb" fails, "tqko" is already in it, so callers must go by
    // the return value.
    games.clear();
    for (const char* id : GAME_IDS) {
        const QString name =
            folder + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".json");
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error) {
                *error = QStringLiteral("missing game data %1").arg(name);
            }
            return false;
        }
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
        if (parse.error != QJsonParseError::NoError) {
            if (error) {
                *error = QStringLiteral("%1: %2").arg(name, parse.errorString());
            }
            return false;
        }
        games.append(readGame(document.object()));
    }
    return true;
}

const GameInfo* GameCatalog::find(const QString& id) const {
    for (const GameInfo& game : games) {
        if (game.id == id) {
            return &game;
        }
    }
    return nullptr;
}
