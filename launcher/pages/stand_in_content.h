#pragma once

// The content of a page whose real widgets come in a later version: its title and one card
// saying so, in the launcher's look.

#include <QString>

class QWidget;

void fillStandInPage(QWidget* page, const QString& title);
