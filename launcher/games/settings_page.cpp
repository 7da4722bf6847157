#include "launcher/games/settings_page.h"

#include <QLabel>
#include <QLayout>

#include "launcher/core/ui_kit.h"
#include "launcher/pages/stand_in_content.h"
#include "launcher/rodado/upnp_mapper.h"

SettingsPage::SettingsPage(ServerClient* server, QWidget* parent) : Page(parent), m_server(server) {
    fillStandInPage(this, tr("SETTINGS"));
}

SettingsPage::~SettingsPage() = default;

// Needs a mapper that is not null, as its status is read at once; each call adds another label.
void SettingsPage::setUpnpMapper(UpnpMapper* mapper) {
    m_upnp = mapper;
    QLabel* status = makeLabel(mapper->status(), "Muted");
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout()->addWidget(status);
    connect(mapper, &UpnpMapper::statusChanged, status, &QLabel::setText);
}
