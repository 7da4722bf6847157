#pragma once

// Gamepad navigation of the launcher's own windows: the D-pad or left stick moves keyboard focus,
// A activates, B backs out of dialogs, START and the shoulders go to the window's hooks. Pads are
// polled on a 16 ms timer of the GUI thread; nothing pumps SDL's event queue in the launcher.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

class QWidget;

namespace host::gamepad {
struct Gamepad;
}

class GamepadNav final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GamepadNav)

public:
    explicit GamepadNav(QObject* parent);
    ~GamepadNav() override;

    // Shoulder buttons: a page step of -1 or +1.
    std::function<void(int step)> onPageStep;
    // START.
    std::function<void()> onStart;
    // True while the pad must leave the launcher alone (during a match).
    std::function<bool()> isSuspended;

    // A dialog carrying the mark is not closed by B.
    static void markPadKeepsFromBack(QWidget* widget);

private:
    static constexpr int BUTTONS = 9;

    void tick();
    void rescan();
    unsigned readPads();
    bool idle();
    void handleButton(int bit);
    void moveFocus(int dx, int dy);

    QTimer pollTimer;
    std::vector<host::gamepad::Gamepad*> pads;
    QElapsedTimer rescanClock;
    QElapsedTimer settleClock;
    std::array<QElapsedTimer, BUTTONS> repeatClock;
    std::array<int, BUTTONS> repeatCount{};
    bool sdlReady = false;
    bool active = false;
    bool anyWindowRead = false;
    bool anyWindow = false;
    unsigned rawMask = 0;
    unsigned heldMask = 0;
    unsigned suppressedMask = 0;
};
