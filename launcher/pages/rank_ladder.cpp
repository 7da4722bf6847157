/*
 * Answers three questions about a rank ladder given as a JSON array: which title an Elo holds,
 * which rank comes next, and what range each rank covers. Each function walks the array once in
 * the given order, so the results are right only for a ladder in ascending Elo.
 */
#include "launcher/pages/rank_ladder.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QStringList>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("RankLadder", text);
}

} // namespace

QString rankTitleFor(const QJsonArray& ranks, int elo) {
    QString title;
    for (const QJsonValue& value : ranks) {
        const QJsonObject rank = value.toObject();
        const QJsonValue from = rank.value(QLatin1String("from"));
        // Later matches overwrite earlier ones, so the highest rank reached remains.
        if (!from.isDouble() || from.toDouble() <= elo) {
            title = rank.value(QLatin1String("title")).toString();
        }
    }
    return title;
}

QString nextRankText(const QJsonArray& ranks, int elo) {
    for (const QJsonValue& value : ranks) {
        const QJsonObject rank = value.toObject();
        const QJsonValue from = rank.value(QLatin1String("from"));
        // Strictly above, the counterpart of <= in rankTitleFor: with B from 1200 and C from 1400,
        // an Elo of exactly 1200 holds B and sees C as next.
        if (from.isDouble() && from.toDouble() > elo) {
            return tr("%1 at %2")
                .arg(rank.value(QLatin1String("title")).toString())
                .arg(from.toInteger());
        }
    }
    return QString();
}

QString rankThresholdsText(const QJsonArray& ranks) {
    QStringList lines;
    for (qsizetype i = 0; i < ranks.size(); ++i) {
        const QJsonObject rank = ranks.at(i).toObject();
        const QString title = rank.value(QLatin1String("title")).toString();
        const QJsonValue from = rank.value(QLatin1String("from"));
        const bool last = i + 1 == ranks.size();
        // A rank stores only its start, so its end comes from the following entry.
        const qint64 next =
            last ? 0 : ranks.at(i + 1).toObject().value(QLatin1String("from")).toInteger();
        if (from.isUndefined() || from.isNull()) {
            lines.append(tr("%1: below %2").arg(title).arg(next));
        } else if (last) {
            lines.append(tr("%1: %2 and up").arg(title).arg(from.toInteger()));
        } else {
            // Both bounds are inclusive, hence next - 1: a rank from 1200 followed by one from
            // 1400 ends at 1399.
            lines.append(tr("%1: %2 to %3").arg(title).arg(from.toInteger()).arg(next - 1));
        }
    }
    return lines.join(QLatin1Char('\n'));
}
