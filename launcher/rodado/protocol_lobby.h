/*
 * Describes the lobby messages as plain structs. Each struct has a fields method that hands every
 * member, with its JSON key, to a visitor, so one listing can serve whatever code walks the
 * message. The structs with a TYPE are whole messages named by it; the others are parts nested
 * inside them. A member left out of fields is not seen by the visitor, so a new one has to be
 * added in both places.
 */
#pragma once

// Messages from the server about lobbies.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "launcher/rodado/json_fields.h"

namespace protocol {

// One row of the lobby list, with counts in place of the member and chat lists that LobbyInfo
// carries.
struct LobbySummary {
    QString id; // 5-character code
    QString name;
    QString host;
    QString mode;
    bool koth = false;
    int players = 0;
    int inLine = 0;
    int spectators = 0;
    QString region;
    bool locked = false;
    QString state; // "open" or "in_match"
    template <class V>
    void fields(V& v) {
        v("id", id);
        v("name", name);
        v("host", host);
        v("mode", mode);
        v("koth", koth);
        v("players", players);
        // The keys are the wire names and differ from the members in places, here in_line for
        // inLine; renaming a member must leave its key alone.
        v("in_line", inLine);
        v("spectators", spectators);
        v("region", region);
        v("locked", locked);
        v("state", state);
    }
};

struct Lobbies {
    static constexpr const char* TYPE = "lobbies";
    QList<LobbySummary> lobbies;
    template <class V>
    void fields(V& v) {
        v("lobbies", lobbies);
    }
};

// A rating round after a match: who may rate, who can be rated, and how long it stays open. The
// time is relative, so it does not depend on the two clocks agreeing.
struct LobbyRating {
    QString match;
    QString winner;
    double seconds = 0; // from now
    QStringList raters;
    QStringList rated;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("winner", winner);
        v("seconds", seconds);
        v("raters", raters);
        v("rated", rated);
    }
};

struct LobbyMember {
    QString name;
    bool spectator = false;
    // Places count from 1, as 0 is taken for not waiting.
    int line = 0; // place in the waiting line, 0 when not waiting
    bool ready = false;
    bool host = false;
    QString link;
    // Starts at -1 because 0 would read as a real, very good ping.
    int ping = -1; // ms; -1 when not measured
    QString character;
    int respect = 0;
    QString title;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("spectator", spectator);
        v("line", line);
        v("ready", ready);
        v("host", host);
        v("link", link);
        v("ping", ping);
        v("character", character);
        v("respect", respect);
        v("title", title);
    }
};

struct ChatLine {
    // Absolute time, unlike the countdowns in LobbyRating and LobbyInfo, which count from now.
    double ts = 0; // s since 1970 UTC
    QString text;
    QString from;
    template <class V>
    void fields(V& v) {
        v("ts", ts);
        v("text", text);
        v("from", from);
    }
};

// The full state of one lobby, sent inside Lobby with its members, chat and any open rating.
struct LobbyInfo {
    QString id;
    QString name;
    QString game;
    QString mode;
    QString host;
    QString region;
    int rounds = 0;
    bool locked = false;
    // The one flag here that starts as true.
    bool deathTraps = true;
    bool koth = false;
    QString king;
    int streak = 0;
    QString state;
    // A value of 0 means now, which is why none is -1.
    double startsIn = -1; // s from now, -1 when none
    double readyBy = -1;  // s from now, -1 when none
    // Empty when there is no rating, which a default LobbyRating could not tell apart from one
    // with empty fields.
    std::optional<LobbyRating> rating;
    QList<LobbyMember> members;
    QList<ChatLine> chat;
    template <class V>
    void fields(V& v) {
        v("id", id);
        v("name", name);
        v("game", game);
        v("mode", mode);
        v("host", host);
        v("region", region);
        v("rounds", rounds);
        v("locked", locked);
        v("death_traps", deathTraps);
        v("koth", koth);
        v("king", king);
        v("streak", streak);
        v("state", state);
        v("starts_in", startsIn);
        v("ready_by", readyBy);
        v("rating", rating);
        v("members", members);
        v("chat", chat);
    }
};

struct Lobby {
    static constexpr const char* TYPE = "lobby";
    LobbyInfo lobby;
    template <class V>
    void fields(V& v) {
        v("lobby", lobby);
    }
};

// The type name says it all, so fields is empty, but it must exist for a visitor to be applied as
// with the other messages.
struct LobbyLeft {
    static constexpr const char* TYPE = "lobby_left";
    template <class V>
    void fields(V&) {}
};

// A single new chat line. It has the fields of ChatLine plus the lobby id, since it arrives
// outside a LobbyInfo.
struct LobbyChat {
    static constexpr const char* TYPE = "lobby_chat";
    QString lobby;
    double ts = 0;
    QString text;
    QString from;
    template <class V>
    void fields(V& v) {
        v("lobby", lobby);
        v("ts", ts);
        v("text", text);
        v("from", from);
    }
};

struct LobbyRated {
    static constexpr const char* TYPE = "lobby_rated";
    int score = 0;
    QString winner;
    template <class V>
    void fields(V& v) {
        v("score", score);
        v("winner", winner);
    }
};

} // namespace protocol
