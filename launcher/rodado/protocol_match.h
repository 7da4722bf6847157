#pragma once

// Messages from the server about searches, matches, series and watching.

#include <QString>

#include <optional>

#include "launcher/rodado/json_fields.h"

namespace protocol {

// What every message about a match names: the match.
struct MatchMessage {
    QString match;
    template <class V>
    void fields(V& v) {
        v("match", match);
    }
};

struct PingWiden {
    double after = 30; // s before the first widening
    double every = 15; // s between widenings; users clamp it to at least 1
    int step = 25;     // ms added each time
    int cap = 250;     // ms, the highest limit
    template <class V>
    void fields(V& v) {
        v("after", after);
        v("every", every);
        v("step", step);
        v("cap", cap);
    }
};

struct Queued {
    static constexpr const char* TYPE = "queued";
    std::optional<PingWiden> pingWiden;
    QString title;
    int elo = 0;
    template <class V>
    void fields(V& v) {
        v("ping_widen", pingWiden);
        v("title", title);
        v("elo", elo);
    }
};

struct QueueLeft {
    static constexpr const char* TYPE = "queue_left";
    QString reason; // "removed", else a stopped search
    template <class V>
    void fields(V& v) {
        v("reason", reason);
    }
};

struct Opponent {
    QString name;
    QString title;
    int elo = 0;
    template <class V>
    void fields(V& v) {
        v("name", name);
        v("title", title);
        v("elo", elo);
    }
};

struct OpponentConnection {
    QString link;
    int estimate = -1; // ms expected between the two players; -1 when unknown
    bool measured = false;
    int ping = -1; // ms, the opponent's ping to the server; -1 when unknown
    template <class V>
    void fields(V& v) {
        v("link", link);
        v("estimate", estimate);
        v("measured", measured);
        v("ping", ping);
    }
};

struct MatchFound {
    static constexpr const char* TYPE = "match_found";
    QString match;
    QString game;
    QString mode;
    bool ranked = false;
    QString series; // set for the next match of a series
    QString lobby;  // set for a lobby match
    bool acceptRequired = false;
    Opponent opponent;
    std::optional<OpponentConnection> connection;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("game", game);
        v("mode", mode);
        v("ranked", ranked);
        v("series", series);
        v("lobby", lobby);
        v("accept_required", acceptRequired);
        v("opponent", opponent);
        v("connection", connection);
    }
};

struct PeerEndpoints {
    QString publicEndpoint; // as the server sees the opponent
    QString lan;            // on the opponent's own network
    template <class V>
    void fields(V& v) {
        v("public", publicEndpoint);
        v("lan", lan);
    }
};

// The route: tunnel if "tunnel", else the relay if "relay", else direct to "peer".
struct MatchPeer {
    static constexpr const char* TYPE = "match_peer";
    QString match;
    std::optional<Opponent> opponent; // a missing one removes the stored opponent
    int punchTimeout = 10;            // s
    int side = 0;
    QString key;
    bool tunnel = false;
    bool relay = false;
    QString relayWhy; // "hidden"
    bool relayMine = false;
    bool back = false;
    PeerEndpoints peer;
    QString directWhy; // "relay_ping"
    int relayRtt = 0;  // ms
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("opponent", opponent);
        v("punch_timeout", punchTimeout);
        v("side", side);
        v("key", key);
        v("tunnel", tunnel);
        v("relay", relay);
        v("relay_why", relayWhy);
        v("relay_mine", relayMine);
        v("back", back);
        v("peer", peer);
        v("direct_why", directWhy);
        v("relay_rtt", relayRtt);
    }
};

struct MatchGo {
    static constexpr const char* TYPE = "match_go";
    QString match;
    QString game;
    QString mode;
    int side = 0;
    QString remote; // endpoint the game sends its datagrams to
    int delay = 0;
    int rttMs = 0;
    qint64 seed = 0;
    QString p1; // fighter ids; empty or "-" when picked in the game
    QString p2;
    int rounds = 3;
    bool ranked = false;
    bool deathTraps = true;
    QString p1Name;
    QString p2Name;
    QString p1Title;
    QString p2Title;
    bool feed = false;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("game", game);
        v("mode", mode);
        v("side", side);
        v("remote", remote);
        v("delay", delay);
        v("rtt_ms", rttMs);
        v("seed", seed);
        v("p1", p1);
        v("p2", p2);
        v("rounds", rounds);
        v("ranked", ranked);
        v("death_traps", deathTraps);
        v("p1_name", p1Name);
        v("p2_name", p2Name);
        v("p1_title", p1Title);
        v("p2_title", p2Title);
        v("feed", feed);
    }
};

struct MatchCancelled {
    static constexpr const char* TYPE = "match_cancelled";
    QString match;
    QString reason;
    bool requeued = false;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("reason", reason);
        v("requeued", requeued);
    }
};

struct EloChange {
    int before = 0;
    int after = 0;
    int delta = 0;
    template <class V>
    void fields(V& v) {
        v("before", before);
        v("after", after);
        v("delta", delta);
    }
};

struct MatchResult {
    static constexpr const char* TYPE = "match_result";
    QString match;
    int winner = 0; // side 1 or 2; anything else: no winner
    int p1Rounds = 0;
    int p2Rounds = 0;
    bool ranked = false;
    QString status; // "agreed", "disputed", "abandoned", else a reason shown as is
    int leftSide = 0;
    std::optional<EloChange> elo; // ranked only
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("winner", winner);
        v("p1_rounds", p1Rounds);
        v("p2_rounds", p2Rounds);
        v("ranked", ranked);
        v("status", status);
        v("left_side", leftSide);
        v("elo", elo);
    }
};

struct Series {
    static constexpr const char* TYPE = "series";
    QString series;
    QString state; // "between", "over", else a game is played
    QString game;
    QString mode;
    bool ranked = false;
    QString opponent;
    QString opponentTitle;
    int need = 0;
    int you = 0;
    int them = 0;
    int played = 0;
    bool youReady = false;
    bool themReady = false;
    double secondsLeft = 0;
    QString keeps;   // who keeps the fighter; empty when both pick again
    QString outcome; // when over: "won", "forfeit", "left", "disconnected", ...
    QString winner;
    QString left;
    std::optional<EloChange> elo;
    QString titleBefore;
    QString titleAfter;
    template <class V>
    void fields(V& v) {
        v("series", series);
        v("state", state);
        v("game", game);
        v("mode", mode);
        v("ranked", ranked);
        v("opponent", opponent);
        v("opponent_title", opponentTitle);
        v("need", need);
        v("you", you);
        v("them", them);
        v("played", played);
        v("you_ready", youReady);
        v("them_ready", themReady);
        v("seconds_left", secondsLeft);
        v("keeps", keeps);
        v("outcome", outcome);
        v("winner", winner);
        v("left", left);
        v("elo", elo);
        v("title_before", titleBefore);
        v("title_after", titleAfter);
    }
};

struct ResultAck {
    static constexpr const char* TYPE = "result_ack";
    QString match;
    template <class V>
    void fields(V& v) {
        v("match", match);
    }
};

struct Spectate {
    static constexpr const char* TYPE = "spectate";
    QString match;
    QString game;
    QString mode;
    qint64 seed = 0;
    QString p1;
    QString p2;
    int rounds = 3;
    bool deathTraps = true;
    QString p1Name;
    QString p2Name;
    QString p1Title;
    QString p2Title;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("game", game);
        v("mode", mode);
        v("seed", seed);
        v("p1", p1);
        v("p2", p2);
        v("rounds", rounds);
        v("death_traps", deathTraps);
        v("p1_name", p1Name);
        v("p2_name", p2Name);
        v("p1_title", p1Title);
        v("p2_title", p2Title);
    }
};

struct SpectateFeed {
    static constexpr const char* TYPE = "spectate_feed";
    QString match;
    QString data; // base64 feed bytes
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("data", data);
    }
};

struct SpectateEnd {
    static constexpr const char* TYPE = "spectate_end";
    QString match;
    QString status; // "agreed" when completed normally
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("status", status);
    }
};

} // namespace protocol
