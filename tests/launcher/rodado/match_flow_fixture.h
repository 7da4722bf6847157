#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/fixtures/server/standin_udp.h"

// One player: a server connection, a match controller on its own game port, and what the
// controller told.
struct Player {
    QString name;
    int gamePort = 0;
    std::unique_ptr<ServerClient> client;
    std::unique_ptr<MatchController> match;
    QList<MatchController::Phase> phases;
    QStringList phaseTexts;
    QStringList gameStatus; // the footer's words for the game
    QStringList log;
    QList<QJsonObject> found;
    QList<QJsonObject> finished;
    QList<QJsonObject> series;
    QList<QPair<QString, bool>> cancelled;

    bool sawPhase(MatchController::Phase phase) const { return phases.contains(phase); }
    bool logged(const QString& text) const;
};

// Two players against the stand-in server (TCP and UDP on loopback) with fake runtimes that
// play each match over the route the server chose.
class MatchFlowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Signs in and makes the controller; accepts every found match as the dialog would.
    Player& addPlayer(const QString& name);
    MatchController::QueueRequest rankedRequest() const;
    // The messages of a type the server received from a player.
    QList<QJsonObject> sent(const Player& player, const QString& type) const;
    StandInPeer* peerOf(const Player& player) const;
    // The lines the player's runtime took, as the runtime parsed them.
    QStringList runtimeCommands(const Player& player) const;
    QString sessionFile(const Player& player, const QString& name) const;

    QTemporaryDir m_dir;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<StandInUdp> m_udp;
    std::list<Player> m_players;
    MatchController::Timing m_timing;
    bool m_autoAccept = true;
};

// A UDP port nothing holds right now.
int freeUdpPort();
