#include "launcher/games/controls_page.h"

#include "launcher/pages/stand_in_content.h"

ControlsPage::ControlsPage(QWidget* parent) : Page(parent) {
    fillStandInPage(this, tr("CONTROLS"));
}

ControlsPage::~ControlsPage() = default;
