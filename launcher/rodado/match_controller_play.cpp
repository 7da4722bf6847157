// Single player, standby, the local test, lobbies, watching and the code preparation. This
// version keeps their interface: nothing of it starts a runtime yet.
#include <QCoreApplication>

#include "launcher/core/process_helpers.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/match_controller.h"

bool MatchController::startSolo(const QString&, QString* error, bool, bool) {
    if (error) {
        *error = tr("Single player is not available in this version yet.");
    }
    return false;
}

void MatchController::stopSolo() {
    closeSoloGame(tr("Single player closed"));
    if (m_phase == Solo) {
        setPhase(Idle, tr("Single player closed"));
    }
}

bool MatchController::startLocalTest(const QString&, const QString&, const QString&, const QString&,
                                     QString* error) {
    if (error) {
        *error = tr("The local test is not available in this version yet.");
    }
    return false;
}

void MatchController::stopLocalTest() {}

bool MatchController::useGame(const QString& gameId, QString* error) {
    GameProcess* runtime = openGame(gameId, error);
    m_lobbyRuntime = runtime;
    return runtime != nullptr;
}

void MatchController::stopWatching() {
    m_spectateQueue.clear();
    m_feedBacklogs.clear();
    m_fullBacklogs.clear();
}

bool MatchController::checkPrepared(const QString&, QString*) {
    return true;
}

void MatchController::checkNewExecutables() {}

QString MatchController::gameStatusText() const {
    return {};
}

void MatchController::setStandby() {
    if (!m_soloRuntime || m_standby) {
        return;
    }
    m_standbyWindows.clear();
    m_standby = true;
    freezeProcessTree(m_soloRuntime->processId(), &m_standbyWindows);
}

void MatchController::thawSolo() {
    if (!m_soloRuntime || !m_standby) {
        return;
    }
    m_standby = false;
    thawProcessTree(m_soloRuntime->processId(), m_standbyWindows);
    m_standbyWindows.clear();
}

void MatchController::thawMatchGame() {
    if (!m_matchRuntime || !m_matchFrozen) {
        return;
    }
    m_matchFrozen = false;
    thawProcessTree(m_matchRuntime->processId(), m_matchWindows);
    m_matchWindows.clear();
}

void MatchController::openPlayerFeed(const QJsonObject&) {}

void MatchController::watchMatch() {}

void MatchController::onWatchStatus(const QString&) {}
