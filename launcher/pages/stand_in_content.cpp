/*
 * Builds a placeholder page: a header with the title, then one card that repeats the title over a
 * muted line. The layout installs itself on the page, so the page must not have one yet.
 */
#include "launcher/pages/stand_in_content.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"

void fillStandInPage(QWidget* page, const QString& title) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 18, 24, 12);
    column->setSpacing(14);
    column->addWidget(makePageHeader(
        title, QCoreApplication::translate("Page", "This page comes in a later version.")));
    QBoxLayout* cardLayout = nullptr;
    QFrame* card = makeCard(title, &cardLayout);
    QLabel* text =
        makeLabel(QCoreApplication::translate("Page", "Nothing to do here yet."), "Muted");
    text->setTextFormat(Qt::PlainText);
    cardLayout->addWidget(text);
    // The stretch keeps the text at the top of the card, which itself takes all the height left
    // under the header.
    cardLayout->addStretch(1);
    column->addWidget(card, 1);
}
