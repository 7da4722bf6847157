#pragma once

// Names of the automation's window pictures.

#include <QJsonObject>
#include <QString>

namespace cli {

// The most pictures one run schedules.
constexpr int SNAPSHOT_CAP = 60;

// A server-given word reduced to [a-z0-9-] before it names a file, so every picture stays in
// the snapshot folder; "elo" when nothing is left.
QString snapshotWord(const QString& word);
// "leaderboard-<word>" for a leaderboard answer ("by" missing: "elo").
QString leaderboardSnapshotName(const QJsonObject& message);
// "lobby-NN", NN the picture count in at least two digits.
QString lobbySnapshotName(int count);
// What a lobby picture shows: state, king, rated match and each member's name, side, place in
// line and readiness; a new picture is taken whenever it changes.
QString lobbySignature(const QJsonObject& lobby);

} // namespace cli
