#include "launcher/pages/single_player_page.h"

#include "launcher/pages/stand_in_content.h"

SinglePlayerPage::SinglePlayerPage(MatchController* match, QWidget* parent)
    : Page(parent), m_match(match) {
    fillStandInPage(this, tr("SINGLE PLAYER"));
}

SinglePlayerPage::~SinglePlayerPage() = default;
