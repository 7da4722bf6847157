/*
 * Builds a plain window of 960 by 600 with one label, and keeps its own copy of the launch
 * options.
 */
#include "launcher/core/stand_in_window.h"

#include <QLabel>
#include <QVBoxLayout>

StandInWindow::StandInWindow(const LaunchOptions& options, QWidget* parent)
    : QWidget(parent), m_options(options) {
    setWindowTitle(QStringLiteral("BRUX Rodado"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("BRUX Rodado"), this));
    resize(960, 600);
}
