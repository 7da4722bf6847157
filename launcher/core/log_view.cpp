#include "launcher/core/log_view.h"

#include <QScrollBar>
#include <QTime>

namespace {

constexpr int MAX_LINES = 500;
constexpr int MIN_HEIGHT = 90;
constexpr int FONT_POINTS = 9;

} // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setMaximumBlockCount(MAX_LINES);
    setMinimumHeight(MIN_HEIGHT);
    setFont(QFont(QStringLiteral("Consolas"), FONT_POINTS));
}

LogView::~LogView() = default;

void LogView::appendLine(const QString& text) {
    appendPlainText(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) +
                    QStringLiteral("] ") + text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
