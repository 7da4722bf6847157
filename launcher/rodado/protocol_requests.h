/*
 * Defines one struct per request, each pairing a TYPE string with a fields template that hands its
 * members, under their wire names, to a visitor. The visitor receives references, so a single
 * listing of the keys serves for writing and reading alike, and a member can be renamed in C++
 * without touching the protocol as long as its string stays. Plain members hold defaults that a
 * sender overwrites; std::optional members are filled only in the cases where the value has a
 * meaning. Requests with the same members are told apart by TYPE alone.
 */
#pragma once

// Requests the launcher sends to the matchmaking server. Build one with protocol::toJson and pass
// it to ServerClient::send, which adds "id". The stand-in server reads them with fromJson.

#include <QString>
#include <QStringList>

#include <optional>

#include "launcher/core/launcher_version.h"
#include "launcher/rodado/json_fields.h"

namespace protocol {

struct Hello {
    static constexpr const char* TYPE = "hello";
    int proto = 1;
    QString client = QStringLiteral("brux-launcher");
    QString version = LAUNCHER_VERSION;
    // Fixed: servers may rely on it whatever the launcher runs on.
    QString os = QStringLiteral("windows");
    // Names optional abilities by string, as Welcome::features does in the other direction.
    // LobbyCreate::koth belongs to the one listed here.
    QStringList features = {QStringLiteral("koth")};
    template <class V>
    void fields(V& v) {
        v("proto", proto);
        v("client", client);
        v("version", version);
        v("os", os);
        v("features", features);
    }
};

// Has no members of its own: the id that Pong returns is the one ServerClient::send adds, so the
// sender pairs the two by that number.
struct Ping {
    static constexpr const char* TYPE = "ping";
    template <class V>
    void fields(V&) {}
};

// Carries a token alone, where Login and Register carry a name and a password.
struct Auth {
    static constexpr const char* TYPE = "auth";
    QString token;
    template <class V>
    void fields(V& v) {
        v("token", token);
    }
};

struct Login {
    static constexpr const char* TYPE = "login";
    QString name;
    QString password;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("password", password);
    }
};

// Has the same keys as Login, so a reader that ignored TYPE could not tell a new account from a
// login to an existing one.
struct Register {
    static constexpr const char* TYPE = "register";
    QString name;
    QString password;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("password", password);
    }
};

struct Logout {
    static constexpr const char* TYPE = "logout";
    template <class V>
    void fields(V&) {}
};

// Both directions: one game datagram in standard base64.
struct Tunnel {
    static constexpr const char* TYPE = "tunnel";
    // Base64 turns 3 bytes into 4 characters, so a datagram of 1200 bytes takes 1600 characters
    // here, before the JSON around it.
    QString data;
    template <class V>
    void fields(V& v) {
        v("data", data);
    }
};

struct QueueJoin {
    static constexpr const char* TYPE = "queue_join";
    QString game;
    QString mode;
    bool ranked = false;
    QString region;
    int maxPing = 0; // ms, 0 for any
    bool strict = false;
    QString character; // empty: picked in the game
    int delay = 0;     // input delay frames
    // Starts false, while MatchGo and Spectate start it at true, so a sender that wants death
    // traps has to set it.
    bool deathTraps = false;
    bool relay = false;
    bool hideAlways = false;
    QString link;
    // Optional so that an unmeasured connection differs from a measured 0 ms.
    std::optional<int> serverRtt; // ms, only when known
    template <class V>
    void fields(V& v) {
        v("game", game);
        v("mode", mode);
        v("ranked", ranked);
        v("region", region);
        v("max_ping", maxPing);
        v("strict", strict);
        v("character", character);
        v("delay", delay);
        v("death_traps", deathTraps);
        v("relay", relay);
        v("hide_always", hideAlways);
        v("link", link);
        v("server_rtt", serverRtt);
    }
};

// Names no game or mode, so the search it ends follows from the connection it arrives on.
struct QueueLeave {
    static constexpr const char* TYPE = "queue_leave";
    template <class V>
    void fields(V&) {}
};

struct MatchAccept {
    static constexpr const char* TYPE = "match_accept";
    QString match;
    template <class V>
    void fields(V& v) {
        v("match", match);
    }
};

// Same body as MatchAccept; only TYPE carries the answer.
struct MatchDecline {
    static constexpr const char* TYPE = "match_decline";
    QString match;
    template <class V>
    void fields(V& v) {
        v("match", match);
    }
};

// Only names a match. The game's bytes travel in Tunnel, whose TYPE differs by the prefix.
struct UdpTunnel {
    static constexpr const char* TYPE = "udp_tunnel";
    QString match;
    template <class V>
    void fields(V& v) {
        v("match", match);
    }
};

struct PingReport {
    static constexpr const char* TYPE = "ping_report";
    QString match;
    bool ok = false;
    // Not optional, so a failed report holds a number here too, 0 unless set. Read ok first: 0
    // with ok false is no measurement.
    int rttMs = 0;
    std::optional<QString> remote; // only when ok
    std::optional<QString> via;    // "lan", "public", "relay" or "tunnel"; only when ok
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("ok", ok);
        v("rtt_ms", rttMs);
        v("remote", remote);
        v("via", via);
    }
};

struct MatchState {
    static constexpr const char* TYPE = "match_state";
    QString match;
    QString state = QStringLiteral("in_match");
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("state", state);
    }
};

// One of the bodies: a completed match (winner and rounds), or an "outcome" with its extras.
struct Result {
    static constexpr const char* TYPE = "result";
    QString match;
    // The scores are optional because 0 is a real value: a match won 2 to 0 by side 1 has winner
    // 1, p1Rounds 2 and p2Rounds 0, while an outcome such as "desync" leaves all three unset.
    std::optional<int> winner;
    std::optional<int> p1Rounds;
    std::optional<int> p2Rounds;
    std::optional<QString> p1Char;
    std::optional<QString> p2Char;
    std::optional<QString> outcome; // "sparring", "desync", "disconnected", "error", "left"
    std::optional<int> frame;       // desync
    std::optional<QString> exit;    // left
    // 64 bits wide because Windows exit codes are unsigned 32-bit numbers: an access violation,
    // 0xC0000005, is 3221225477, above the int limit of 2147483647.
    std::optional<qint64> exitCode; // left
    std::optional<QStringList> lines;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("winner", winner);
        v("p1_rounds", p1Rounds);
        v("p2_rounds", p2Rounds);
        v("p1_char", p1Char);
        v("p2_char", p2Char);
        v("outcome", outcome);
        v("frame", frame);
        v("exit", exit);
        v("exit_code", exitCode);
        v("lines", lines);
    }
};

struct SeriesReady {
    static constexpr const char* TYPE = "series_ready";
    QString series;
    bool ready = false;
    // An unset choice and an empty string are different values, so leave it unset when ready is
    // false.
    std::optional<QString> choice; // only when ready
    template <class V>
    void fields(V& v) {
        v("series", series);
        v("ready", ready);
        v("choice", choice);
    }
};

struct Feed {
    static constexpr const char* TYPE = "feed";
    QString match;
    // No record is split between two messages, because each one holds whole records.
    QString data; // base64 of whole feed records
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("data", data);
    }
};

struct DesyncReport {
    static constexpr const char* TYPE = "desync_report";
    QString game;
    QString match;
    int frame = 0;
    QStringList lines;
    template <class V>
    void fields(V& v) {
        v("game", game);
        v("match", match);
        v("frame", frame);
        v("lines", lines);
    }
};

struct CrashReport {
    static constexpr const char* TYPE = "crash_report";
    QString game;
    // Text, unlike the numeric Result::exitCode: 3221225477 there has the hex digits C0000005
    // here.
    QString code; // upper-case hex exit code
    QString where;
    QString during;
    template <class V>
    void fields(V& v) {
        v("game", game);
        v("code", code);
        v("where", where);
        v("during", during);
    }
};

// One piece of one file. The pieces of a file share report and name; part counts from 0 to parts -
// 1, so a file cut in three goes out as parts 0, 1 and 2 with parts 3 in each.
struct ReportFile {
    static constexpr const char* TYPE = "report_file";
    QString report;
    QString game;
    QString name;
    int part = 0;
    int parts = 1;
    // Base64 of this piece alone, so each piece is decoded before the pieces are joined.
    QString data;
    // Describes the whole file, not the piece: ReportSender compresses first and cuts afterwards,
    // so the pieces must be joined before unpacking. The bytes come from qCompress, which puts the
    // unpacked length in 4 big-endian bytes before the zlib stream.
    std::optional<bool> zlib; // true, only when compressed
    template <class V>
    void fields(V& v) {
        v("report", report);
        v("game", game);
        v("name", name);
        v("part", part);
        v("parts", parts);
        v("data", data);
        v("zlib", zlib);
    }
};

// Follows the last ReportFile of the same report id, and ReportSaved answers it with that id.
struct ReportDone {
    static constexpr const char* TYPE = "report_done";
    QString report;
    template <class V>
    void fields(V& v) {
        v("report", report);
    }
};

// The suffix keeps it apart from the answer, protocol::Profile, which lives in the same namespace
// and has the same TYPE. The leaderboard and rodado requests share their TYPE with their answers
// too.
struct ProfileRequest {
    static constexpr const char* TYPE = "profile";
    template <class V>
    void fields(V&) {}
};

struct LeaderboardRequest {
    static constexpr const char* TYPE = "leaderboard";
    QString game;
    QString mode;
    int limit = 100;
    // Leaderboard carries the same key, so an answer shows which order it is in.
    QString by = QStringLiteral("elo"); // or "respect"
    template <class V>
    void fields(V& v) {
        v("game", game);
        v("mode", mode);
        v("limit", limit);
        v("by", by);
    }
};

struct RodadoRequest {
    static constexpr const char* TYPE = "rodado";
    template <class V>
    void fields(V&) {}
};

struct LobbyList {
    static constexpr const char* TYPE = "lobby_list";
    QString game;
    template <class V>
    void fields(V& v) {
        v("game", game);
    }
};

// "link" and "server_rtt" are left out by the command-line automation.
struct LobbyCreate {
    static constexpr const char* TYPE = "lobby_create";
    QString name;
    QString game;
    QString mode;
    QString password;
    // Starts at 0, not at the 3 of MatchGo and Spectate, so the creator fills it in.
    int rounds = 0;
    QString region;
    QString character;
    bool deathTraps = false;
    std::optional<QString> link;
    // Testing the optional itself asks whether it is set, not whether it is true; one holding
    // false would pass that test, so leave it unset for other lobbies.
    std::optional<bool> koth; // true, only for a king-of-the-hill lobby
    std::optional<int> serverRtt;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("game", game);
        v("mode", mode);
        v("password", password);
        v("rounds", rounds);
        v("region", region);
        v("character", character);
        v("death_traps", deathTraps);
        v("link", link);
        v("koth", koth);
        v("server_rtt", serverRtt);
    }
};

struct LobbyJoin {
    static constexpr const char* TYPE = "lobby_join";
    QString lobby;
    QString password;
    QString character;
    bool spectate = false;
    std::optional<QString> link;
    std::optional<int> serverRtt;
    template <class V>
    void fields(V& v) {
        v("lobby", lobby);
        v("password", password);
        v("character", character);
        v("spectate", spectate);
        v("link", link);
        v("server_rtt", serverRtt);
    }
};

struct LobbyLeave {
    static constexpr const char* TYPE = "lobby_leave";
    template <class V>
    void fields(V&) {}
};

// Repeats the connection keys of QueueJoin (delay, relay, hide_always, link, server_rtt), so a
// change to one of those names has to be made in both.
struct LobbyReady {
    static constexpr const char* TYPE = "lobby_ready";
    bool ready = false;
    int delay = 0;
    bool relay = false;
    bool hideAlways = false;
    std::optional<QString> link;
    std::optional<int> serverRtt;
    template <class V>
    void fields(V& v) {
        v("ready", ready);
        v("delay", delay);
        v("relay", relay);
        v("hide_always", hideAlways);
        v("link", link);
        v("server_rtt", serverRtt);
    }
};

struct LobbySettings {
    static constexpr const char* TYPE = "lobby_settings";
    // Holds the new value itself, not a toggle, so a message built with the default turns death
    // traps off.
    bool deathTraps = false;
    template <class V>
    void fields(V& v) {
        v("death_traps", deathTraps);
    }
};

struct LobbyRole {
    static constexpr const char* TYPE = "lobby_role";
    // A word here, where LobbyJoin expresses the same choice as the flag spectate.
    QString role; // "player" or "spectator"
    template <class V>
    void fields(V& v) {
        v("role", role);
    }
};

struct LobbyCharacter {
    static constexpr const char* TYPE = "lobby_character";
    QString character;
    template <class V>
    void fields(V& v) {
        v("character", character);
    }
};

struct LobbyChatRequest {
    static constexpr const char* TYPE = "lobby_chat";
    QString text;
    template <class V>
    void fields(V& v) {
        v("text", text);
    }
};

struct LobbyRate {
    static constexpr const char* TYPE = "lobby_rate";
    QString match;
    // The default 0 lies outside the range, so a score nobody filled in cannot pass for a real
    // rating.
    int score = 0; // 1 to 10
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("score", score);
    }
};

} // namespace protocol
