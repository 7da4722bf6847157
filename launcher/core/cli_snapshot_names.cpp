/*
 * Turns server messages into picture names and into a text that tells one lobby state from the
 * next. The functions keep no state; counting pictures and remembering the last signature are up
 * to the caller.
 */
#include "launcher/core/cli_snapshot_names.h"

#include <QJsonArray>
#include <QStringList>

namespace cli {

// Lower-cases first so capitals survive as letters: "Elo" gives "elo", and "../X y" gives "xy".
QString snapshotWord(const QString& word) {
    QString out;
    for (const QChar c : word.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')) {
            out.append(c);
        }
    }
    return out.isEmpty() ? QStringLiteral("elo") : out;
}

QString leaderboardSnapshotName(const QJsonObject& message) {
    return QStringLiteral("leaderboard-") +
           snapshotWord(message.value(QLatin1String("by")).toString());
}

QString lobbySnapshotName(int count) {
    // 7 gives "lobby-07" and 100 gives "lobby-100".
    return QStringLiteral("lobby-%1").arg(count, 2, 10, QLatin1Char('0'));
}

// One ready player Ann, first in line in an open lobby without king or rating, gives
// "open|||Ann/0/1/1". Member order counts as a change.
QString lobbySignature(const QJsonObject& lobby) {
    const auto flag = [](const QJsonObject& o, const char* key) {
        return o.value(QLatin1String(key)).toBool() ? QStringLiteral("1") : QStringLiteral("0");
    };
    QStringList parts{
        lobby.value(QLatin1String("state")).toString(),
        lobby.value(QLatin1String("king")).toVariant().toString(),
        lobby.value(QLatin1String("rating")).toObject().value(QLatin1String("match")).toString()};
    for (const QJsonValue& value : lobby.value(QLatin1String("members")).toArray()) {
        const QJsonObject member = value.toObject();
        parts.append(
            QStringLiteral("%1/%2/%3/%4")
                .arg(member.value(QLatin1String("name")).toString(), flag(member, "spectator"))
                .arg(member.value(QLatin1String("line")).toInt())
                .arg(flag(member, "ready")));
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace cli
