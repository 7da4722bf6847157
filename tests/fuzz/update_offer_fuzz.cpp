// What a self-update takes from outside: the server's offer object, and the entry names an
// archive tool lists (one per line), through the updater's checks.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

#include "launcher/games/update_checks.h"
#include "launcher/games/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        const QJsonObject offer = Updater::parseOffer(document.object());
        if (!offer.isEmpty()) {
            // An accepted version names files: it must be a plain dotted number.
            const QString version = offer.value(QStringLiteral("version")).toString();
            for (const QChar c : version) {
                if (c != QLatin1Char('.') && (c < u'0' || c > u'9')) {
                    __builtin_trap();
                }
            }
        }
    }
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray& line : lines) {
        const QString name = QString::fromUtf8(line);
        if (archiveEntryProblem(name).isEmpty() &&
            (name.startsWith(QLatin1Char('/')) ||
             name.split(QLatin1Char('/')).contains(QStringLiteral("..")))) {
            __builtin_trap();
        }
    }
    if (lines.size() >= 2) {
        const QString a = QString::fromUtf8(lines[0]);
        const QString b = QString::fromUtf8(lines[1]);
        if (compareVersions(a, b) != -compareVersions(b, a)) {
            __builtin_trap();
        }
    }
    return 0;
}
