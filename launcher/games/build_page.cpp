#include "launcher/games/build_page.h"

#include "launcher/pages/stand_in_content.h"

BuildPage::BuildPage(QWidget* parent) : Page(parent) {
    fillStandInPage(this, tr("BUILD GAME"));
}

BuildPage::~BuildPage() = default;

void BuildPage::extractImage(const QString&) {}
