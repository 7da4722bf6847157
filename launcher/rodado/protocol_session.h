/*
 * Describes what the server says about the connection, the account and the launcher itself, with
 * the same TYPE and fields scheme as the requests. Some structs have no TYPE because they are
 * parts of other messages, like Rank in Welcome, or because they read one key out of any answer,
 * like Reply. Absent keys matter here: the defaults and empty optionals are what a reader sees for
 * them.
 */
#pragma once

// Messages from the server about the session itself: read them with protocol::fromJson.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "launcher/rodado/json_fields.h"
#include "launcher/rodado/protocol_stats.h"

namespace protocol {

// Arrives in two ways besides its own TYPE: inside Welcome and inside Error.
struct UpdateOffer {
    static constexpr const char* TYPE = "update";
    QString version;
    qint64 size = 0; // bytes
    QString url;
    QString sha256;
    QString page;
    QString notes;
    template <class V>
    void fields(V& v) {
        v("version", version);
        v("size", size);
        v("url", url);
        v("sha256", sha256);
        v("page", page);
        v("notes", notes);
    }
};

struct Rank {
    // No upper end is sent: with ranks from 0 and from 1600, an Elo of 1599 is in the first and
    // 1600 in the second.
    int from = 0; // lowest Elo of the rank
    QString title;
    template <class V>
    void fields(V& v) {
        v("from", from);
        v("title", title);
    }
};

struct Welcome {
    static constexpr const char* TYPE = "welcome";
    QString server;
    QString version;
    int rodado = 0; // players online
    QStringList features;
    int udpPort = 7778;
    QString motd;
    std::optional<UpdateOffer> update;
    QList<Rank> ranks;
    template <class V>
    void fields(V& v) {
        v("server", server);
        v("version", version);
        v("rodado", rodado);
        v("features", features);
        v("udp_port", udpPort);
        v("motd", motd);
        v("update", update);
        v("ranks", ranks);
    }
};

// Exists only to match the nesting of the JSON, where the statistics sit under "profile" and then
// "stats".
struct AccountProfile {
    Stats stats;
    template <class V>
    void fields(V& v) {
        v("stats", stats);
    }
};

struct Account {
    static constexpr const char* TYPE = "account";
    QString token;
    QString name;
    QString udpToken;
    AccountProfile profile;
    template <class V>
    void fields(V& v) {
        v("token", token);
        v("name", name);
        v("udp_token", udpToken);
        v("profile", profile);
    }
};

struct Pong {
    static constexpr const char* TYPE = "pong";
    int id = -2; // never a ping's id when missing
    template <class V>
    void fields(V& v) {
        v("id", id);
    }
};

// The id of the request any answer carries.
struct Reply {
    int id = -2; // never a request's id when missing
    template <class V>
    void fields(V& v) {
        v("id", id);
    }
};

struct LoggedOut {
    static constexpr const char* TYPE = "logged_out";
    template <class V>
    void fields(V&) {}
};

struct Error {
    static constexpr const char* TYPE = "error";
    QString code;
    // Matches the TYPE of the request struct; ReportSender compares it with "report_file" and
    // "report_done" to pick out its own failures.
    QString re; // type of the request that failed
    QString message;
    int id = 0;
    std::optional<UpdateOffer> update; // with "client_outdated"
    template <class V>
    void fields(V& v) {
        v("code", code);
        v("re", re);
        v("message", message);
        v("id", id);
        v("update", update);
    }
};

struct Notice {
    static constexpr const char* TYPE = "notice";
    QString level; // "warn", else information
    QString text;
    template <class V>
    void fields(V& v) {
        v("level", level);
        v("text", text);
    }
};

// ReportSender ends its report as sent only when this id equals its own.
struct ReportSaved {
    static constexpr const char* TYPE = "report_saved";
    QString report;
    template <class V>
    void fields(V& v) {
        v("report", report);
    }
};

} // namespace protocol
