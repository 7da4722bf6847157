#pragma once

#include <QWidget>

// Shown in place of the main window until the pages exist.
class StandInWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StandInWindow)

public:
    explicit StandInWindow(QWidget* parent = nullptr);
};
