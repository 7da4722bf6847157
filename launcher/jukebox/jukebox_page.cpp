#include "launcher/jukebox/jukebox_page.h"

#include "launcher/pages/stand_in_content.h"

JukeboxPage::JukeboxPage(QWidget* parent) : Page(parent) {
    fillStandInPage(this, tr("JUKEBOX"));
}

JukeboxPage::~JukeboxPage() = default;
