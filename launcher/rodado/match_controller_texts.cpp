// The texts of the server's cancel reasons and of a found match's connection.
#include <QHash>

#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_match.h"

// The table is built on the first call and kept. The keys are the reason codes as the server sends
// them, so they must stay spelled exactly so.
QString MatchController::cancelReasonText(const QString& reason) {
    static const QHash<QString, QString> texts = {
        {QStringLiteral("declined"), QStringLiteral("a player declined")},
        {QStringLiteral("accept_timeout"), QStringLiteral("not accepted in time")},
        {QStringLiteral("no_udp"),
         QStringLiteral("no UDP contact with the server, check the game port")},
        {QStringLiteral("punch_failed"), QStringLiteral("could not connect to the opponent")},
        {QStringLiteral("ping_too_high"), QStringLiteral("ping above the limit")},
        {QStringLiteral("ping_timeout"), QStringLiteral("connection test timed out")},
        {QStringLiteral("peer_left"), QStringLiteral("the opponent left")},
        {QStringLiteral("series_over"), QStringLiteral("the series is over")},
    };
    // A code the table does not have is shown as it came, so a new server reason still gives the
    // player some text.
    return texts.value(reason, reason);
}

// Puts the link type before whatever describeOpponentConnection finds, for example "Wi-Fi  ·  ping
// about 48 ms between you". Without a ping the link type stands alone, with no trailing separator.
QString MatchController::connectionText(const QJsonObject& found) {
    const QString link = protocol::fromJson<protocol::MatchFound>(found)
                             .connection.value_or(protocol::OpponentConnection{})
                             .link;
    QString first;
    if (link == QLatin1String("ethernet")) {
        first = tr("Ethernet (wired)");
    } else if (link == QLatin1String("wifi")) {
        first = tr("Wi-Fi");
    } else if (link == QLatin1String("other")) {
        first = tr("other connection");
    } else {
        // Also taken when the link is empty or a word not handled above.
        first = tr("connection type unknown");
    }
    const QString ping = describeOpponentConnection(found);
    return ping.isEmpty() ? first : first + QStringLiteral("  \u00b7  ") + ping;
}

// Prefers the estimate between the two players, since that is what they will feel. The opponent's
// ping to the server is the second choice, and an empty string tells connectionText there is
// neither.
QString MatchController::describeOpponentConnection(const QJsonObject& found) {
    const protocol::OpponentConnection connection =
        protocol::fromJson<protocol::MatchFound>(found).connection.value_or(
            protocol::OpponentConnection{});
    const int estimate = connection.estimate;
    // Zero is a valid value here and below; only a negative one means unknown. An estimate of -1
    // with a ping of 20 gives "their ping to the server 20 ms".
    if (estimate >= 0) {
        return connection.measured ? tr("ping %1 ms between you (measured last time)").arg(estimate)
                                   : tr("ping about %1 ms between you").arg(estimate);
    }
    const int ping = connection.ping;
    if (ping >= 0) {
        return tr("their ping to the server %1 ms").arg(ping);
    }
    return {};
}
