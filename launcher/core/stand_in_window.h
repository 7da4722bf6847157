#pragma once

#include <QWidget>

#include "launcher/core/launch_options.h"

// Shown in place of the main window until the pages exist: a sample page in the launcher's look.
class StandInWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StandInWindow)

public:
    explicit StandInWindow(const LaunchOptions& options, QWidget* parent = nullptr);

private:
    LaunchOptions m_options;
};
