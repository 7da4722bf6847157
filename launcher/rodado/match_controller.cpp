#include "launcher/rodado/match_controller.h"

#include <QCoreApplication>

#include "launcher/rodado/game_files_hash.h"

MatchController::MatchController(ServerClient* server, QObject* parent)
    : QObject(parent), m_server(server) {
    for (const char* gameId : {"tqb", "tqn", "tqko"}) {
        startHashingGameFiles(QString::fromLatin1(gameId));
    }
}

MatchController::~MatchController() = default;

bool MatchController::isMatchPhase(Phase phase) {
    switch (phase) {
    case Connecting:
    case Starting:
    case Playing:
    case Reporting:
    case Finishing:
    case Watching:
        return true;
    default:
        return false;
    }
}

GameProcess* MatchController::localRuntime(int) const {
    return nullptr;
}

bool MatchController::startSolo(const QString&, QString* error, bool, bool) {
    if (error) {
        *error = QCoreApplication::translate("MatchController",
                                             "Single player is not available in this version yet.");
    }
    return false;
}

bool MatchController::startLocalTest(const QString&, const QString&, const QString&, const QString&,
                                     QString* error) {
    if (error) {
        *error = QCoreApplication::translate(
            "MatchController", "The local test is not available in this version yet.");
    }
    return false;
}

bool MatchController::joinQueue(const QueueRequest&, QString* error) {
    if (error) {
        *error = QCoreApplication::translate("MatchController",
                                             "Searching is not available in this version yet.");
    }
    return false;
}

QString MatchController::describeOpponentConnection(const QJsonObject& found) {
    const QJsonObject connection = found.value(QLatin1String("connection")).toObject();
    const int estimate = connection.value(QLatin1String("estimate")).toInt(-1);
    const int ping = connection.value(QLatin1String("ping")).toInt(-1);
    if (estimate >= 0) {
        return connection.value(QLatin1String("measured")).toBool()
                   ? QCoreApplication::translate("MatchController",
                                                 "ping %1 ms between you (measured last time)")
                         .arg(estimate)
                   : QCoreApplication::translate("MatchController", "ping about %1 ms between you")
                         .arg(estimate);
    }
    if (ping >= 0) {
        return QCoreApplication::translate("MatchController", "their ping to the server %1 ms")
            .arg(ping);
    }
    return QString();
}

void MatchController::leaveQueue() {}
void MatchController::stopSolo() {}
void MatchController::stopLocalTest() {}
void MatchController::stopWatching() {}
void MatchController::seriesReady(bool, const QString&) {}
void MatchController::acceptMatch() {}
void MatchController::declineMatch() {}
void MatchController::checkNewExecutables() {}
void MatchController::shutdown() {
    stopHashingGameFiles();
}
