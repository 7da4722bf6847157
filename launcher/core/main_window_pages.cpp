// Page switching: the navigation bar, the stored page and the gamepad's page hooks.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QStackedWidget>

#include "launcher/core/gamepad_nav.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/settings.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/queue_page.h"

// Changes the visible page and gives the gamepad its hooks into the window. Gamepad steps go
// through showPage, which builds the page if needed, moves the stack and the navigation button
// together and stores the page's name.
void MainWindow::showPage(int index) {
    if (!page(index)) {
        return;
    }
    stack->setCurrentIndex(index);
    if (QAbstractButton* button = navGroup->button(index)) {
        button->setChecked(true);
    }
    settings::setValue(QStringLiteral("ui/page"), pages::names().value(index));
}

void MainWindow::setUpGamepad() {
    gamepad = new GamepadNav(this);
    gamepad->onPageStep = [this](int step) {
        const int n = static_cast<int>(pages.size());
        // Wraps at both ends; % keeps the sign of a negative number, hence the second + n. With 9
        // pages, index 0 and step -1 give 8.
        showPage(((n + stack->currentIndex() + step) % n + n) % n);
    };
    gamepad->onStart = [this] {
        QWidget* current = currentPage();
        if (auto* queue = qobject_cast<QueuePage*>(current)) {
            queue->clickFindMatch();
        } else if (auto* lobby = qobject_cast<LobbyPage*>(current)) {
            lobby->clickPrimary();
        }
    };
    gamepad->isSuspended = [this] { return MatchController::isMatchPhase(match->phase()); };
}
