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

void MatchController::leaveQueue() {}
void MatchController::stopWatching() {}
void MatchController::seriesReady(bool, const QString&) {}
void MatchController::acceptMatch() {}
void MatchController::declineMatch() {}
void MatchController::checkNewExecutables() {}
void MatchController::shutdown() {
    stopHashingGameFiles();
}
