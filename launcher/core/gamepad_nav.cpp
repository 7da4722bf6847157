#include "launcher/core/gamepad_nav.h"

#include <QWidget>

GamepadNav::GamepadNav(QWidget* window) : QObject(window) {}

GamepadNav::~GamepadNav() = default;
