#pragma once

// The whole game on this PC (PLAY, PRACTICE, VERSUS), player 2's controller and, in a source
// build, the local test of two instances. Every start and stop goes to the match controller.

#include <QList>
#include <QString>

#include "launcher/core/game_catalog.h"
#include "launcher/core/page.h"

class LogView;
class MatchController;
class QComboBox;
class QLabel;
class QPushButton;

class SinglePlayerPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SinglePlayerPage)

public:
    explicit SinglePlayerPage(MatchController* controller, QWidget* parent = nullptr);
    ~SinglePlayerPage() override;

    void setGameId(const QString& id) override;
    void startGame(bool practice, bool versus);
    void startLocalTest();
    void fillPlayer2Controllers();
    void savePlayer2Controller();
    void fillLocalTestFighters();
    void updateStatus();
    void onLogLine(const QString& text);
    void onGameStatus(const QString& status);

private:
    QWidget* buildPlayCard();
    QWidget* buildLocalTestCard();

    MatchController* m_controller;
    QLabel* m_gameTitle = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_practice = nullptr;
    QPushButton* m_versus = nullptr;
    QPushButton* m_close = nullptr;
    QComboBox* m_player2 = nullptr;
    QLabel* m_gameLine = nullptr;
    QComboBox* m_testMode = nullptr;
    QComboBox* m_testP1 = nullptr;
    QComboBox* m_testP2 = nullptr;
    QLabel* m_status = nullptr;
    LogView* m_log = nullptr;
};

// Fills a fighter choice (text the name, data the id) without emitting, selecting preferredId
// or else entry min(fallbackIndex, count - 1).
void fillFighterCombo(QComboBox* combo, const QList<Fighter>& roster, const QString& preferredId,
                      int fallbackIndex);
