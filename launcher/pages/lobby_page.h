#pragma once

#include <QJsonObject>

#include "launcher/pages/page.h"

class MatchController;
class ServerClient;

// The LOBBY page. This version shows the page's name and holds no lobby.
class LobbyPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LobbyPage)

public:
    LobbyPage(ServerClient* server, MatchController* match, QWidget* parent = nullptr);
    ~LobbyPage() override;

    // The lobby the page shows; empty when none.
    QJsonObject currentLobby() const { return m_lobby; }
    bool isLobbyOnlyMode() const { return false; }
    void focusInput();
    void clickPrimary();

private:
    ServerClient* m_server;
    MatchController* m_match;
    QJsonObject m_lobby;
};
