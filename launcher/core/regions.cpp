/*
 * Holds the region table, built on the first call and returned by reference after that, and
 * searches it from the front for a code's name.
 */
#include "launcher/core/regions.h"

const QList<QPair<QString, QString>>& regionList() {
    static const QList<QPair<QString, QString>> regions = {
        {QStringLiteral("na"), QStringLiteral("North America")},
        {QStringLiteral("sa"), QStringLiteral("South America")},
        {QStringLiteral("eu"), QStringLiteral("Europe")},
        {QStringLiteral("me"), QStringLiteral("Middle East")},
        {QStringLiteral("af"), QStringLiteral("Africa")},
        {QStringLiteral("as"), QStringLiteral("Asia")},
        {QStringLiteral("oc"), QStringLiteral("Oceania")},
    };
    return regions;
}

QString regionName(const QString& code) {
    for (const auto& [regionCode, name] : regionList()) {
        if (regionCode == code) {
            return name;
        }
    }
    // "eu" gives "Europe", while "EU" matches nothing and comes back as "EU".
    return code;
}
