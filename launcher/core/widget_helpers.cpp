/*
 * Shows the launcher's windows and fits them to the screen, leaving focus and window ids to
 * window_helpers.
 */
#include "launcher/core/widget_helpers.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "launcher/core/window_helpers.h"

bool raiseWidget(QWidget* widget) {
    if (!widget) {
        return false;
    }
    widget->show();
    // Tested after show(): background mode still makes the window visible, it just doesn't take
    // the focus.
    if (backgroundMode()) {
        return false;
    }
    widget->raise();
    const bool front = forceForeground(widget->window()->winId());
    widget->activateWindow();
    return front;
}

bool isForegroundWidget(QWidget* widget) {
    return widget && widget->window()->winId() == foregroundWindow();
}

void useDarkTitleBar(QWidget* widget) {
    Q_UNUSED(widget);
}

void fitToScreen(QWidget* window) {
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
        return;
    }
    const QSize free = screen->availableGeometry().size();
    // The minimum size wins: 900 wide with a minimum of 800 on a 700 wide screen becomes 800.
    window->resize(std::max(window->minimumWidth(), std::min(window->width(), free.width())),
                   std::max(window->minimumHeight(), std::min(window->height(), free.height())));
}
