#include "launcher/core/widget_helpers.h"

#include <QWidget>

#include "launcher/core/window_helpers.h"

bool raiseWidget(QWidget* widget) {
    if (!widget) {
        return false;
    }
    widget->show();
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
