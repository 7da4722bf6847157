#pragma once

#include <QWidget>

#include "launcher/core/launch_options.h"

// The small window the launcher showed before its main window: a sample page in the launcher's
// look, built from the widget kit with the selected game's roster.
class StandInWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StandInWindow)

public:
    explicit StandInWindow(const LaunchOptions& options, QWidget* parent = nullptr);
    ~StandInWindow() override;

private:
    QWidget* makeHeader();
    QWidget* makeNavigation();
    QWidget* makePage();
    QWidget* makeFooter();

    LaunchOptions m_options;
    QString m_gameId;
};
