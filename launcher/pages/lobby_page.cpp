#include "launcher/pages/lobby_page.h"

#include "launcher/pages/stand_in_content.h"

LobbyPage::LobbyPage(ServerClient* server, MatchController* match, QWidget* parent)
    : Page(parent), m_server(server), m_match(match) {
    fillStandInPage(this, tr("LOBBY"));
}

LobbyPage::~LobbyPage() = default;

void LobbyPage::focusInput() {
    setFocus();
}

void LobbyPage::clickPrimary() {}
