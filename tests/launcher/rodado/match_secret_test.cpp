/*
 * Checks the secret that each side of a match derives from the match id and its match_peer and
 * match_go messages. A base secret is computed first; each case then changes an input and must
 * give either a different secret or none at all.
 */
#include "launcher/rodado/match_secret.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

const char* PEER = R"({"type":"match_peer","match":"m7","key":"4f1c9a","side":1})";
const char* GO = R"({"type":"match_go","match":"m7","seed":78187493520,"side":1})";

} // namespace

TEST(MatchSecret, EveryFieldThatMakesItChangesIt) {
    const QString base = matchSecret(QStringLiteral("m7"), json(PEER), json(GO));
    // Asserted first, since two empty results would also compare as equal.
    ASSERT_EQ(base.size(), 64);
    // The other player's messages differ in side and endpoints only: the same secret.
    EXPECT_EQ(base, matchSecret(QStringLiteral("m7"),
                                json(R"({"match":"m7","key":"4f1c9a","side":2,"peer":{}})"),
                                json(R"({"match":"m7","seed":78187493520,"side":2})")));
    struct Case {
        const char* what;
        const char* match;
        const char* peer;
        const char* go;
    };
    // The first case changes the match in the peer message too, because a key sent for a different
    // match gives no secret. A missing seed still gives one.
    const Case changed[] = {
        {"another match", "m8", R"({"match":"m8","key":"4f1c9a"})", GO},
        {"another key", "m7", R"({"match":"m7","key":"4f1c9b"})", GO},
        {"another seed", "m7", PEER, R"({"match":"m7","seed":78187493521})"},
        {"no seed", "m7", PEER, R"({"match":"m7"})"},
    };
    for (const Case& c : changed) {
        const QString secret = matchSecret(QString::fromLatin1(c.match), json(c.peer), json(c.go));
        EXPECT_EQ(secret.size(), 64) << c.what;
        EXPECT_NE(secret, base) << c.what;
    }
    // Without a match id or a key that belongs to it, the result is empty and not a weaker secret.
    const Case none[] = {
        {"no key", "m7", R"({"match":"m7"})", GO},
        {"an empty key", "m7", R"({"match":"m7","key":""})", GO},
        {"a key of another match", "m7", R"({"match":"m6","key":"4f1c9a"})", GO},
        {"no match id", "", PEER, GO},
    };
    for (const Case& c : none) {
        EXPECT_TRUE(matchSecret(QString::fromLatin1(c.match), json(c.peer), json(c.go)).isEmpty())
            << c.what;
    }
}
