/*
 * Cuts a status line at blanks, with the first word and the fields after it read by separate
 * functions.
 */
#include "launcher/games/status_fields.h"

#include <QStringList>

QMap<QString, QString> parseStatusFields(const QString& line) {
    QMap<QString, QString> fields;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < words.size(); ++i) {
        // Only the first "=" splits: "a=b=c" gives key "a" with value "b=c", and "a=" gives an
        // empty value.
        const qsizetype equals = words[i].indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        fields.insert(words[i].left(equals), words[i].mid(equals + 1));
    }
    return fields;
}

QString statusWordOf(const QString& line) {
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    return blank < 0 ? line : line.left(blank);
}
