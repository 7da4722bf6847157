#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

struct Fighter {
    QString id;
    QString name;
    bool secret = false;
};

struct GameMode {
    QString id;
    QString name;
    QString description;
    QString roster;
    QString characterSelect = QStringLiteral("launcher");
    bool rodado = false;
    bool ranked = false;
    QList<int> rounds;
    int defaultRounds = 3;
    bool deathTraps = false;
    bool lobbyOnly = false;
};

// One game's descriptor; a value, copied freely.
struct GameInfo {
    QString id;
    QString title;
    QString shortTitle;
    QString edition;
    QString titleId;
    QString defaultExe;
    QString xbeSha1;
    uint32_t xbeTime = 0;
    uint32_t xbeVersion = 0;
    QString notes;
    QList<GameMode> modes;
    QHash<QString, QList<Fighter>> rosters;
    QStringList notOnXbox;

    const GameMode* findMode(const QString& modeId) const;
    QList<GameMode> rodadoModes() const;
    // The mode's roster, else "fighters", else empty.
    QList<Fighter> roster(const QString& modeId) const;
    // The display name, or the id itself when no roster has it.
    QString fighterName(const QString& fighterId) const;
    // Empty when the bytes are this game's supported default.xbe, else why the copy cannot be
    // used. modifiedCopy is set only for the supported build with changes. Pure; any thread.
    QString identifyXbe(const QByteArray& bytes, bool* modifiedCopy = nullptr) const;
};

// The three games, loaded once at start-up from the compiled-in descriptors and read-only after,
// so any thread may read it.
class GameCatalog final {
public:
    static GameCatalog& instance();

    // (Re)reads ":/data/<id>.json" for "tqko", "tqb", "tqn" in that order.
    bool load(QString* error = nullptr);
    // The same from another folder (tests bring their own descriptors).
    bool loadFrom(const QString& folder, QString* error = nullptr);
    // Exact, case-sensitive id; null when unknown.
    const GameInfo* find(const QString& id) const;

    QList<GameInfo> games;
};
