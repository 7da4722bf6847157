#pragma once

// The secret that binds the two runtimes' meeting to the server's pairing. Both launchers have
// what the server sent each of them over its TLS connection; of the match's fields, the pairing
// key of match_peer and the seed of match_go are drawn per match and go only to its two players,
// and of those the seed alone never crosses the network in the clear (the key travels in every
// punch and ping datagram, the match id in the hellos; endpoints, sides, names and fighters can
// be seen or guessed). The secret is an HMAC-SHA-256 over the match id, keyed with the pairing
// key and the seed, so that an attacker needs both to compute it.

#include <QJsonObject>
#include <QString>

// 64 hex digits; empty when the server gave no pairing key for this match (nothing binds the
// meeting then).
// `match` is the match id, `peer` the match_peer message, `go` the match_go message.
QString matchSecret(const QString& match, const QJsonObject& peer, const QJsonObject& go);
