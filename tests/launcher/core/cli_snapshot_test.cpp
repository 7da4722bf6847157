/*
 * Checks how names for picture files are built from server messages and lobby numbers, and how a
 * lobby's state is boiled down to one string that can be compared.
 */
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "launcher/core/cli_snapshot_names.h"

namespace {

// A server-given "by" names a file: only [a-z0-9-] survives, so no name leaves the folder.
TEST(CliSnapshotNames, LeaderboardOrderIsReducedBeforeItNamesAFile) {
    const struct {
        QJsonObject message;
        const char* expected;
    } cases[] = {
        {{{"by", "elo"}}, "leaderboard-elo"},
        {{{"by", "respect"}}, "leaderboard-respect"},
        {{{"by", "../x"}}, "leaderboard-x"},
        {{{"by", "/etc/Passwd"}}, "leaderboard-etcpasswd"},
        {{{"by", "..\\..\\win-1"}}, "leaderboard-win-1"},
        {{{"by", "../"}}, "leaderboard-elo"},
        {{{"by", 7}}, "leaderboard-elo"},
        {{}, "leaderboard-elo"},
    };
    // "../x" keeps x, while "../" keeps nothing and 7 is no string, so both end at elo like the
    // message without "by".
    for (const auto& c : cases) {
        EXPECT_EQ(cli::leaderboardSnapshotName(c.message), QString::fromLatin1(c.expected))
            << c.expected;
    }
}

TEST(CliSnapshotNames, LobbyPicturesAreNumberedAndFollowEveryMemberChange) {
    EXPECT_EQ(cli::lobbySnapshotName(1), "lobby-01");
    EXPECT_EQ(cli::lobbySnapshotName(60), "lobby-60");
    QJsonObject lobby{{"state", "open"},
                      {"members", QJsonArray{QJsonObject{{"name", "ann"}, {"ready", false}},
                                             QJsonObject{{"name", "bo"}, {"spectator", true}}}}};
    // The 1 after bo is his spectator flag; keys a member lacks read as 0.
    EXPECT_EQ(cli::lobbySignature(lobby), "open|||ann/0/0/0|bo/1/0/0");
    // Qt's JSON values are copies: the changed member goes back into the array and the array into
    // the object, while lobby keeps the old state.
    QJsonObject ready = lobby;
    QJsonArray members = ready.value("members").toArray();
    QJsonObject ann = members.at(0).toObject();
    ann.insert("ready", true);
    members.replace(0, ann);
    ready.insert("members", members);
    EXPECT_NE(cli::lobbySignature(ready), cli::lobbySignature(lobby));
}

} // namespace
