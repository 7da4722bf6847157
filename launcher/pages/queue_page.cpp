#include "launcher/pages/queue_page.h"

#include <QMessageBox>

#include "launcher/pages/stand_in_content.h"

QueuePage::QueuePage(bool ranked, ServerClient* server, MatchController* match, QWidget* parent)
    : Page(parent), m_ranked(ranked), m_server(server), m_match(match) {
    fillStandInPage(this, ranked ? tr("RANKED") : tr("PLEMO"));
}

QueuePage::~QueuePage() = default;

void QueuePage::clickFindMatch() {}

void QueuePage::chooseSeriesOption(const QString&) {}

void QueuePage::leaveSeries() {}

bool QueuePage::startSearch(const QString&, const QString&) {
    QMessageBox::warning(this, tr("Cannot search"),
                         tr("Searching is not available in this version yet."));
    return false;
}
