/*
 * Holds the player records and online figures that the session and statistics messages are built
 * from. Records nest by game id, then mode id, then ranked or casual, and modeStats walks that
 * path with defaults for gaps. RodadoStatus is indexed in two ways, by game id in games and by
 * queueKey in queues, so its readers must build keys with queueKey and not by hand.
 */
#pragma once

// Statistics, leaderboards and the online counts the server sends.

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "launcher/rodado/json_fields.h"

namespace protocol {

struct RankedStats {
    int elo = 1500;
    int wins = 0;
    int losses = 0;
    QString title;
    template <class V>
    void fields(V& v) {
        v("elo", elo);
        v("wins", wins);
        v("losses", losses);
        v("title", title);
    }
};

// Has no Elo or title: only ranked play carries a rating.
struct CasualStats {
    int wins = 0;
    int losses = 0;
    template <class V>
    void fields(V& v) {
        v("wins", wins);
        v("losses", losses);
    }
};

struct ModeStats {
    RankedStats ranked;
    CasualStats casual;
    template <class V>
    void fields(V& v) {
        v("ranked", ranked);
        v("casual", casual);
    }
};

// Per game id, per mode id.
using Stats = QMap<QString, QMap<QString, ModeStats>>;

struct Profile {
    // Also the TYPE of ProfileRequest, so the direction of the message decides which struct reads
    // it.
    static constexpr const char* TYPE = "profile";
    QString name;
    Stats stats;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("stats", stats);
    }
};

// A game and mode the player has no record in reads as all defaults (Elo 1500).
ModeStats modeStats(const Stats& stats, const QString& game, const QString& mode);

struct LeaderboardRow {
    int rank = 0;
    QString name;
    QString title;
    // Starts at 0, unlike the 1500 of RankedStats, so a row without the key does not look like a
    // new player's rating.
    int elo = 0;
    int wins = 0;
    int losses = 0;
    int respect = 0;
    // Unset is distinct from 0 ratings.
    std::optional<int> ratings;
    template <class V>
    void fields(V& v) {
        v("rank", rank);
        v("name", name);
        v("title", title);
        v("elo", elo);
        v("wins", wins);
        v("losses", losses);
        v("respect", respect);
        v("ratings", ratings);
    }
};

// Kept apart from the rows, so the player's own place can be given even when it lies beyond the
// rows sent.
struct LeaderboardMe {
    int rank = 0;
    int elo = 0;
    int respect = 0;
    QString title;
    template <class V>
    void fields(V& v) {
        v("rank", rank);
        v("elo", elo);
        v("respect", respect);
        v("title", title);
    }
};

struct Leaderboard {
    static constexpr const char* TYPE = "leaderboard";
    QString game;
    QString mode;
    // The same words as LeaderboardRequest::by, with the same default.
    QString by = QStringLiteral("elo");
    QList<LeaderboardRow> rows;
    LeaderboardMe me;
    int total = 0;
    template <class V>
    void fields(V& v) {
        v("game", game);
        v("mode", mode);
        v("by", by);
        v("rows", rows);
        v("me", me);
        v("total", total);
    }
};

struct GameCounts {
    int searching = 0;
    int playing = 0;
    int matches = 0;
    int lobbies = 0;
    template <class V>
    void fields(V& v) {
        v("searching", searching);
        v("playing", playing);
        v("matches", matches);
        v("lobbies", lobbies);
    }
};

struct Searcher {
    QString name;
    QString game;
    // Equals a key of RodadoStatus::queues, so a searcher can be matched to its queue by comparing
    // strings.
    QString queue; // a queueKey
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("game", game);
        v("queue", queue);
    }
};

struct RodadoStatus {
    static constexpr const char* TYPE = "rodado";
    int count = 0;
    int queued = 0;
    int playing = 0;
    QMap<QString, GameCounts> games;
    // Ranked and casual searches of one mode have separate keys, as do those with and without
    // death traps, so a total for the mode is a sum over up to four entries.
    QMap<QString, int> queues; // searchers per queueKey
    QList<Searcher> searchers;
    template <class V>
    void fields(V& v) {
        v("count", count);
        v("queued", queued);
        v("playing", playing);
        v("games", games);
        v("queues", queues);
        v("searchers", searchers);
    }
};

// "<game>/<mode>/ranked" or ".../casual", with "/no-traps" for a search without death traps.
QString queueKey(const QString& game, const QString& mode, bool ranked, bool deathTraps);

} // namespace protocol
