#include "launcher/pages/leaderboard_page.h"

#include "launcher/pages/stand_in_content.h"

LeaderboardPage::LeaderboardPage(ServerClient* server, QWidget* parent)
    : Page(parent), m_server(server) {
    fillStandInPage(this, tr("LEADERBOARD"));
}

LeaderboardPage::~LeaderboardPage() = default;

void LeaderboardPage::request() {}

void LeaderboardPage::selectOrder(const QString&) {}
