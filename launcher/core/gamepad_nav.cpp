/*
 * Polls the open pads on a timer and turns them into focus moves, key clicks and callbacks. Each
 * tick merges the pads into one button mask, ignores it while the launcher is idle, leaves out
 * buttons held since before it became active, and passes new presses and due direction repeats to
 * handleButton. Directions normally end in moveFocus, which picks a control by its position in the
 * window. rawMask, heldMask and suppressedMask carry the state between ticks, so the order of
 * their updates matters.
 */
#include "launcher/core/gamepad_nav.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

#include <climits>

#include "host/gamepad/gamepad.h"
#include "host/process_windows/process_windows.h"

namespace {

namespace gp = host::gamepad;

constexpr int POLL_MS = 16;
constexpr int RESCAN_MS = 1000;
constexpr int SETTLE_MS = 250;
constexpr int REPEAT_DELAY_MS = 380;
constexpr int REPEAT_EVERY_MS = 110;
// A direction starts once the stick passes 20000 and ends when it is back at 12000 or less, so a
// stick wavering around 15000 keeps the state it had.
constexpr int STICK_PRESS = 20000;
constexpr int STICK_HOLD = 12000;
// A candidate may overlap the focused control by up to 4 pixels along the move: -4 still counts,
// -5 is behind.
constexpr int BEHIND = -4;
constexpr int SCROLL_MARGIN = 24;

// The order matters: the four directions come first because tick repeats bits up to RIGHT,
// POPUP_KEYS is indexed by these values, and BUTTONS must equal their count.
enum Bit : int { UP, DOWN, LEFT, RIGHT, A, B, START, LB, RB };

constexpr unsigned bitOf(int bit) {
    return 1u << bit;
}

// sendEvent delivers at once, so a caller can look at the effect on return, as moveFocus does with
// the current index.
void sendKeyClick(QObject* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

// Decides both which controls a move can reach and whether the present focus is a usable starting
// point.
bool isPadTarget(const QWidget* widget) {
    if (!widget->isVisible() || !widget->isEnabled() ||
        (widget->focusPolicy() & Qt::TabFocus) == 0 ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)) {
        return false;
    }
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget);
}

// Puts controls with different parents into the window's coordinates so that their rectangles
// compare; the widget must lie inside that window.
QRect rectIn(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Keeps a move from ending inside the same control, for example going from a spin box to its own
// line edit.
bool related(const QWidget* a, const QWidget* b) {
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

// The score of a candidate C for a move from R, INT_MAX when C lies behind.
int score(const QRect& r, const QRect& c, int dx, int dy) {
    // QRect's right and bottom are the last pixel inside; the edges are one past.
    const int rRight = r.x() + r.width();
    const int rBottom = r.y() + r.height();
    const int cRight = c.x() + c.width();
    const int cBottom = c.y() + c.height();
    int d = 0;
    int g = 0;
    // d is the gap along the move; g is the gap across it, 0 where the two spans overlap.
    if (dx != 0) {
        d = dx > 0 ? c.x() - rRight : r.x() - cRight;
        g = qMax(0, qMax(c.y() - rBottom, r.y() - cBottom));
    } else {
        d = dy > 0 ? c.y() - rBottom : r.y() - cBottom;
        g = qMax(0, qMax(c.x() - rRight, r.x() - cRight));
    }
    if (d < BEHIND) {
        return INT_MAX;
    }
    // A gap to the side costs three times a gap ahead: 10 ahead and 20 aside gives 70, so a
    // control 60 straight ahead wins.
    return qMax(d, 0) + 3 * g;
}

unsigned padMask(gp::Gamepad* pad, unsigned previous) {
    unsigned mask = 0;
    // previous is the last tick's mask of all pads together, so the lower threshold applies to a
    // direction that any of them held.
    const auto threshold = [previous](int bit) {
        return (previous & bitOf(bit)) != 0 ? STICK_HOLD : STICK_PRESS;
    };
    const int x = gp::GetGamepadAxis(pad, gp::AXIS_LEFTX);
    const int y = gp::GetGamepadAxis(pad, gp::AXIS_LEFTY);
    const auto set = [&mask](int bit, bool on) {
        if (on) {
            mask |= bitOf(bit);
        }
    };
    set(UP, gp::GetGamepadButton(pad, gp::BUTTON_DPAD_UP) || y < -threshold(UP));
    set(DOWN, gp::GetGamepadButton(pad, gp::BUTTON_DPAD_DOWN) || y > threshold(DOWN));
    set(LEFT, gp::GetGamepadButton(pad, gp::BUTTON_DPAD_LEFT) || x < -threshold(LEFT));
    set(RIGHT, gp::GetGamepadButton(pad, gp::BUTTON_DPAD_RIGHT) || x > threshold(RIGHT));
    set(A, gp::GetGamepadButton(pad, gp::BUTTON_SOUTH));
    set(B, gp::GetGamepadButton(pad, gp::BUTTON_EAST));
    set(START, gp::GetGamepadButton(pad, gp::BUTTON_START));
    set(LB, gp::GetGamepadButton(pad, gp::BUTTON_LEFT_SHOULDER));
    set(RB, gp::GetGamepadButton(pad, gp::BUTTON_RIGHT_SHOULDER));
    return mask;
}

} // namespace

GamepadNav::GamepadNav(QObject* parent) : QObject(parent) {
    // SDL2's names for the hints; its Windows-only ones are ignored elsewhere.
    gp::SetHint("SDL_JOYSTICK_THREAD", "1");
    // SDL otherwise ignores pads while it has no focused window of its own, and the launcher's
    // windows belong to Qt.
    gp::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    gp::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    gp::SetHint("SDL_XINPUT_ENABLED", "1");
    gp::SetHint("SDL_DIRECTINPUT_ENABLED", "0");
    // The hints come first because SDL chooses its joystick drivers while it starts up.
    sdlReady = gp::InitSubSystem();
    if (!sdlReady) {
        // Without SDL the timer is never started, so the object stays idle and no hook is called.
        return;
    }
    gp::DisableEvents();
    rescan();
    rescanClock.start();
    pollTimer.setInterval(POLL_MS);
    connect(&pollTimer, &QTimer::timeout, this, &GamepadNav::tick);
    pollTimer.start();
}

GamepadNav::~GamepadNav() {
    // Pads must be closed before the subsystem goes, and that is quit only if its start succeeded.
    for (gp::Gamepad* pad : pads) {
        gp::CloseGamepad(pad);
    }
    if (sdlReady) {
        gp::QuitSubSystem();
    }
}

void GamepadNav::markPadKeepsFromBack(QWidget* widget) {
    widget->setProperty("padKeepsFromBack", true);
}

void GamepadNav::rescan() {
    // Going backwards, an erase does not shift the entries still to be visited. The signed index
    // lets an empty list start at -1 and skip the loop.
    for (auto i = static_cast<ptrdiff_t>(pads.size()) - 1; i >= 0; --i) {
        if (!gp::GamepadConnected(pads[static_cast<size_t>(i)])) {
            gp::CloseGamepad(pads[static_cast<size_t>(i)]);
            pads.erase(pads.begin() + i);
        }
    }
    for (const gp::JoystickId id : gp::GetGamepads()) {
        bool open = false;
        for (gp::Gamepad* pad : pads) {
            open = open || gp::GetGamepadID(pad) == id;
        }
        if (!open) {
            // A pad that fails to open is not stored, so the next rescan tries it again.
            if (gp::Gamepad* pad = gp::OpenGamepad(id)) {
                pads.push_back(pad);
            }
        }
    }
}

unsigned GamepadNav::readPads() {
    gp::UpdateGamepads();
    unsigned mask = 0;
    for (gp::Gamepad* pad : pads) {
        // rawMask must still hold the previous tick's mask here; tick replaces it only after this
        // returns.
        mask |= padMask(pad, rawMask);
    }
    return mask;
}

bool GamepadNav::idle() {
    if (!QApplication::activeWindow()) {
        return true;
    }
    if (!anyWindowRead) {
        anyWindowRead = true;
        anyWindow = qEnvironmentVariableIsSet("BRUX_PAD_ANY_WINDOW");
    }
    // Without a manager that tracks the active window there is no desktop foreground to ask.
    if (!anyWindow && host::process_windows::ManagerTracksActiveWindow()) {
        const auto foreground = host::process_windows::ActiveWindow();
        // Qt may still report an active window while another process is in front; the pad then
        // belongs to that process.
        if (host::process_windows::WindowPid(foreground) != QCoreApplication::applicationPid()) {
            return true;
        }
    }
    return isSuspended && isSuspended();
}

void GamepadNav::tick() {
    if (rescanClock.elapsed() > RESCAN_MS) {
        rescan();
        rescanClock.start();
    }
    const unsigned mask = readPads();
    // Stored before the idle test, so the stick thresholds stay current while idle.
    rawMask = mask;
    if (idle()) {
        active = false;
        // Buttons down while idle are marked, so one still held when the launcher becomes active
        // again does nothing until it is released.
        suppressedMask = mask;
        heldMask = 0;
        return;
    }
    if (!active) {
        settleClock.start();
        active = true;
    }
    // Presses that begin in the first 250 ms after becoming active are marked as well.
    if (settleClock.elapsed() < SETTLE_MS) {
        suppressedMask |= mask;
    }
    // Releasing a button clears its mark. An A held over from a match is ignored, its release
    // clears the bit, and the next press counts.
    suppressedMask &= mask;
    const unsigned pressed = mask & ~suppressedMask;
    for (int bit = 0; bit < BUTTONS; ++bit) {
        if ((pressed & bitOf(bit)) == 0) {
            continue;
        }
        const auto b = static_cast<size_t>(bit);
        if ((heldMask & bitOf(bit)) == 0) {
            repeatClock[b].start();
            repeatCount[b] = 0;
            handleButton(bit);
        } else if (bit <= RIGHT) {
            const qint64 elapsed = repeatClock[b].elapsed();
            // The first repeat is due at 380 ms and the second at 490. If a delay brings elapsed
            // to 700 with one repeat done, due is 3 and the button is handled once, with no burst
            // to catch up.
            const int due =
                elapsed < REPEAT_DELAY_MS
                    ? 0
                    : static_cast<int>((elapsed - REPEAT_DELAY_MS) / REPEAT_EVERY_MS) + 1;
            if (due > repeatCount[b]) {
                repeatCount[b] = due;
                handleButton(bit);
            }
        }
    }
    // Takes the filtered mask, since a marked button has not been handled and must not count as
    // held.
    heldMask = pressed;
}

void GamepadNav::handleButton(int bit) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* target = popup->focusWidget() ? popup->focusWidget() : popup;
        // Indexed by Bit. Left and right have no key, and START and the shoulders lie past the
        // end. An open popup takes every button, so the window behind it does not react.
        static constexpr int POPUP_KEYS[] = {Qt::Key_Up, Qt::Key_Down,   0,
                                             0,          Qt::Key_Return, Qt::Key_Escape};
        if (bit < static_cast<int>(std::size(POPUP_KEYS)) && POPUP_KEYS[bit] != 0) {
            sendKeyClick(target, POPUP_KEYS[bit]);
        }
        return;
    }
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(window);
    switch (bit) {
    case UP:
        moveFocus(0, -1);
        break;
    case DOWN:
        moveFocus(0, 1);
        break;
    case LEFT:
        moveFocus(-1, 0);
        break;
    case RIGHT:
        moveFocus(1, 0);
        break;
    case A: {
        QWidget* focus = QApplication::focusWidget();
        // Without a usable focus, A only chooses a control; activating it takes a second press.
        if (!focus || focus->window() != window || !isPadTarget(focus)) {
            moveFocus(0, 1);
        } else if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
            // The click follows from a timer a moment later, so a dialog opened by it does not run
            // inside tick.
            button->animateClick();
        } else if (auto* combo = qobject_cast<QComboBox*>(focus)) {
            combo->showPopup();
        } else {
            sendKeyClick(focus, Qt::Key_Return);
        }
        break;
    }
    case B:
        if (dialog && !dialog->property("padKeepsFromBack").toBool()) {
            sendKeyClick(dialog, Qt::Key_Escape);
        }
        break;
    case START:
        if (!dialog && onStart) {
            onStart();
        }
        break;
    case LB:
    case RB:
        if (!dialog && onPageStep) {
            onPageStep(bit == LB ? -1 : 1);
        }
        break;
    default:
        break;
    }
}

void GamepadNav::moveFocus(int dx, int dy) {
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus->window() != window || !isPadTarget(focus))) {
        focus = nullptr;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
        const QModelIndex before = view->currentIndex();
        sendKeyClick(view, dx < 0   ? Qt::Key_Left
                           : dx > 0 ? Qt::Key_Right
                           : dy < 0 ? Qt::Key_Up
                                    : Qt::Key_Down);
        // A list keeps the focus while the arrow key changes its current item. At its edge, or
        // with no current item, the move goes on to another control.
        if (before.isValid() && view->currentIndex() != before) {
            return;
        }
    }
    const QList<QWidget*> candidates = window->findChildren<QWidget*>();
    QWidget* winner = nullptr;
    if (focus) {
        const QRect r = rectIn(focus, window);
        int best = INT_MAX;
        for (QWidget* c : candidates) {
            if (c == focus || !isPadTarget(c) || related(c, focus)) {
                continue;
            }
            const int s = score(r, rectIn(c, window), dx, dy);
            // A candidate behind scores INT_MAX and can never win; on a tie the earlier child
            // stays.
            if (s < best) {
                best = s;
                winner = c;
            }
        }
    } else {
        int best = INT_MAX;
        QWidget* fallback = nullptr;
        for (QWidget* c : candidates) {
            if (!isPadTarget(c)) {
                continue;
            }
            auto* push = qobject_cast<QPushButton*>(c);
            // The default button is preferred to the topmost control when there is no starting
            // point, whatever the direction.
            if (push && push->isDefault()) {
                winner = c;
            }
            const QPoint centre = rectIn(c, window).center();
            // Height counts four times: a centre at x 100, y 50 scores 300 and beats one at x 10,
            // y 80 with 330.
            const int s = 4 * centre.y() + centre.x();
            if (s < best) {
                best = s;
                fallback = c;
            }
        }
        if (!winner) {
            winner = fallback;
        }
    }
    if (!winner) {
        return;
    }
    // The Tab reason makes controls react as to the keyboard; a line edit, for instance, selects
    // its text.
    winner->setFocus(Qt::TabFocusReason);
    // Goes through all ancestors, because scroll areas may be nested.
    for (QWidget* up = winner->parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(winner, SCROLL_MARGIN, SCROLL_MARGIN);
        }
    }
}
