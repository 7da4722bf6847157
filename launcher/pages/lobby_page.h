#pragma once

// The LOBBY page: the open lobbies of the selected game, creating and joining one, and the room
// drawn whole from each lobby object the server sends (members, ready, role, fighter, king of the
// hill, rating, chat). The server keeps the lobby; the page keeps only the last object.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

#include "launcher/core/page.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/server_client.h"

class LogView;
struct GameInfo;
struct GameMode;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

class LobbyPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LobbyPage)

public:
    LobbyPage(ServerClient* server, MatchController* match, QWidget* parent = nullptr);
    ~LobbyPage() override;

    void setGameId(const QString& id) override;

    // The lobby the page shows; empty when none.
    QJsonObject currentLobby() const { return m_lobby; }
    bool isLobbyOnlyMode() const;
    void focusInput();
    void clickPrimary();

    void requestList();
    void createLobby();
    void joinByCode(const QString& code, bool locked, bool spectate);
    void leaveLobby();
    QString defaultCharacter(const QString& gameId, const QString& modeId) const;

    // King of the hill: king 0, challenger 1, line n at n + 1, watchers 100.
    static int memberSortKey(const QString& king, const protocol::LobbyMember& member);
    QString kingStatusText(qint64 now) const;
    protocol::LobbyMember myMember() const;
    bool isSpectator() const;
    bool isKingOfTheHill() const;

    // How long a watched match keeps playing after the connection dropped (70 s).
    void setWatchGraceInterval(int ms) { m_watchGraceTimer.setInterval(ms); }
    bool watchGraceActive() const { return m_watchGraceTimer.isActive(); }

    QTableWidget* lobbyTable() const { return m_lobbyTable; }
    QTableWidget* memberTable() const { return m_memberTable; }
    QLineEdit* codeEdit() const { return m_codeEdit; }
    QLabel* listStatus() const { return m_listStatus; }
    QLabel* infoLabel() const { return m_infoLabel; }
    QLabel* hintLabel() const { return m_hintLabel; }
    QLabel* countdownLabel() const { return m_countdownLabel; }
    QLabel* ratingLabel() const { return m_ratingLabel; }
    QWidget* ratingRow() const { return m_ratingRow; }
    QPushButton* readyButton() const { return m_readyButton; }
    QPushButton* rateButton(int score) const { return m_rateButtons.value(score - 1); }
    QLineEdit* chatEdit() const { return m_chatEdit; }
    LogView* chatLog() const { return m_chatLog; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildListCard();
    QWidget* buildRoom();
    QWidget* buildRatingAndChat();
    void joinSelected(bool spectate);
    void onServerMessage(const QJsonObject& msg);
    void onStateChanged(ServerClient::State state);
    void showLobbies(const QList<protocol::LobbySummary>& lobbies);
    void clearLobby(bool keepWatching);
    void addRouteFields(std::optional<QString>& link, std::optional<int>& serverRtt) const;

    // The room (lobby_room.cpp).
    void renderRoom(const QJsonObject& message);
    void fillMembers(const protocol::LobbyInfo& lobby, const GameInfo* game);
    void fillFighters(const GameInfo* game, const GameMode* mode, bool sameLobby);
    void updateControls();
    void showCountdown();
    void sendReady(bool checked);
    void sendRole();
    void sendCharacter();
    void sendSettings(bool deathTraps);
    bool gameBusy() const;
    const GameMode* lobbyMode() const;

    // Rating and chat (lobby_chat.cpp).
    void showRating(qint64 now);
    void rateWin(int score);
    void sendChat();
    void appendChat(const QString& from, const QString& text, double ts);
    void restartChat();
    void onRated(const protocol::LobbyRated& rated);
    void focusReadyIfUsable();

    ServerClient* m_server;
    MatchController* m_match;
    QTableWidget* m_lobbyTable = nullptr;
    QLineEdit* m_codeEdit = nullptr;
    QLabel* m_listStatus = nullptr;
    QStackedWidget* m_roomStack = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_infoLabel = nullptr;
    QCheckBox* m_deathTrapsBox = nullptr;
    QTableWidget* m_memberTable = nullptr;
    QComboBox* m_fighterCombo = nullptr;
    QPushButton* m_readyButton = nullptr;
    QLabel* m_countdownLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QWidget* m_ratingRow = nullptr;
    QLabel* m_ratingLabel = nullptr;
    QList<QPushButton*> m_rateButtons;
    QString m_ratedMatch;
    qint64 m_ratingEndsAt = 0;
    qint64 m_readyEndsAt = 0;
    QTimer m_countdownTimer;
    qint64 m_startAt = 0;
    QPushButton* m_leaveButton = nullptr;
    QPushButton* m_roleButton = nullptr;
    QString m_roleToSend;
    LogView* m_chatLog = nullptr;
    QLineEdit* m_chatEdit = nullptr;
    QJsonObject m_lobby; // as the server sent it
    protocol::LobbyInfo m_room;
    QTimer m_watchGraceTimer;
    bool m_wasSpectator = false;
};

// A table of the page's look: one column per label, whole-row single selection, no editing.
QTableWidget* makeLobbyTable(const QStringList& labels);
// A member's fighter as the room reads it: "", "-" and "@in_game" all mean picking in the game.
QString memberFighter(const protocol::LobbyMember& member);
