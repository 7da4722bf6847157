/*
 * Reads one mode's record without adding entries to the map, and builds the slash-separated queue
 * names under which RodadoStatus counts searchers.
 */
#include "launcher/rodado/protocol_stats.h"

namespace protocol {

ModeStats modeStats(const Stats& stats, const QString& game, const QString& mode) {
    // value() returns an empty map or a default ModeStats for an unknown id, so no lookup fails.
    return stats.value(game).value(mode);
}

QString queueKey(const QString& game, const QString& mode, bool ranked, bool deathTraps) {
    QString key =
        QStringLiteral("%1/%2/%3")
            .arg(game, mode, ranked ? QStringLiteral("ranked") : QStringLiteral("casual"));
    if (!deathTraps) {
        key += QStringLiteral("/no-traps");
    }
    return key;
}

} // namespace protocol
