#pragma once

// The datagrams of the UDP rendezvous: the hello to the server's port, and the punches and pings
// between the two players (each answered with the same fields and the answerer's side).

#include <QString>

#include <optional>

#include "launcher/rodado/json_fields.h"

namespace protocol {

struct UdpHello {
    static constexpr const char* TYPE = "hello";
    QString token;
    QString match;
    QString lan;
    qint64 t = 0;           // ms on the sender's clock, echoed in the ack
    std::optional<int> rtt; // ms to the server, once measured
    template <class V>
    void fields(V& v) {
        v("token", token);
        v("match", match);
        v("lan", lan);
        v("t", t);
        v("rtt", rtt);
    }
};

struct UdpHelloAck {
    static constexpr const char* TYPE = "hello_ack";
    qint64 t = 0;
    QString publicEndpoint; // as the server sees the sender
    template <class V>
    void fields(V& v) {
        v("t", t);
        v("public", publicEndpoint);
    }
};

struct Punch {
    static constexpr const char* TYPE = "punch";
    QString match;
    QString key;
    int side = 0;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("key", key);
        v("side", side);
    }
};

struct PunchAck {
    static constexpr const char* TYPE = "punch_ack";
    QString match;
    QString key;
    int side = 0;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("key", key);
        v("side", side);
    }
};

struct UdpPing {
    static constexpr const char* TYPE = "ping";
    QString match;
    QString key;
    int seq = -1;
    qint64 t = 0;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("key", key);
        v("seq", seq);
        v("t", t);
    }
};

struct UdpPong {
    static constexpr const char* TYPE = "pong";
    QString match;
    QString key;
    int seq = -1;
    qint64 t = 0;
    int side = 0;
    template <class V>
    void fields(V& v) {
        v("match", match);
        v("key", key);
        v("seq", seq);
        v("t", t);
        v("side", side);
    }
};

} // namespace protocol
