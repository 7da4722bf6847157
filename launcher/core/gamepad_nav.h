#pragma once

// Gamepad navigation of the launcher's widgets. This version keeps the window's three hooks and
// reads no pad, so nothing is driven by one.

#include <QObject>

#include <functional>

class QWidget;

class GamepadNav final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GamepadNav)

public:
    explicit GamepadNav(QWidget* window);
    ~GamepadNav() override;

    // Shoulder buttons: a page step of -1 or +1.
    std::function<void(int step)> onPageStep;
    // START.
    std::function<void()> onStart;
    // True while the pad must leave the launcher alone (during a match).
    std::function<bool()> isSuspended;
};
