// The start lines the controller hands its runtimes.
#include <cmath>

#include "launcher/core/settings.h"
#include "launcher/games/command_file.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/match_secret.h"
#include "launcher/rodado/watch_session.h"

namespace {

// The server marks a fighter left to the game with "@in_game"; the game reads "-" for it.
QJsonObject withGamePicks(QJsonObject message) {
    // The message comes in by value, so the caller's own object keeps "@in_game" and only the copy
    // handed to the game carries "-".
    for (const char* key : {"p1", "p2"}) {
        if (message.value(QLatin1String(key)).toString() == QLatin1String("@in_game")) {
            message.insert(QLatin1String(key), QStringLiteral("-"));
        }
    }
    return message;
}

} // namespace

bool MatchController::matchStartLine(const QJsonObject& go, QString* line, QString* error) const {
    const QString feed = m_playerFeed ? m_playerFeed->address() : QString();
    // The key comes from m_peer, the match_peer message held from earlier. If that one belongs to
    // another match than go, matchSecret gives an empty string and the line is built without a
    // secret.
    const QString secret = matchSecret(go.value(QLatin1String("match")).toString(), m_peer, go);
    return ::matchStartLine(withGamePicks(go), gamePort(), inputDelayFor(go), feed, secret, line,
                            error);
}

bool MatchController::watchStartLine(const QJsonObject& spectate, QString* line,
                                     QString* error) const {
    return ::watchStartLine(withGamePicks(spectate), m_watch->feedAddress(), line, error);
}

int MatchController::inputDelayFor(const QJsonObject& message) {
    const auto go = protocol::fromJson<protocol::MatchGo>(message);
    int result = go.delay;
    const int rtt = go.rttMs;
    if (settings::autoDelay() && rtt >= 0) {
        // Rounds the round trip to whole frames of 33.3 ms and takes one off: 120 ms is 3.6, so 4,
        // so 3 frames. 10 ms gives -1, clamped to 0, and 300 ms gives 8, clamped to 6.
        const long frames = std::lround(double(rtt) / 33.333333333333336) - 1;
        // The server's delay is a floor: the measured value can raise it but not lower it.
        result = std::max(result, int(std::clamp(frames, 0L, 6L)));
    }
    return result;
}
