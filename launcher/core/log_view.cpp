#include "launcher/core/log_view.h"

#include <QEvent>
#include <QScrollBar>
#include <QTime>
#include <QtMath>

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

void LogView::setVisibleLines(int lines) {
    m_lines = lines;
    fitLines();
}

void LogView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        fitLines();
    }
}

void LogView::fitLines() {
    if (m_lines <= 0) {
        return;
    }
    ensurePolished();
    // The frame (a style sheet's border and padding) is the contents margins; the document keeps
    // its own margin inside the viewport; every line of a plain-text block takes a line spacing.
    const QMargins frame = contentsMargins();
    const QMargins viewport = viewportMargins();
    const int text =
        m_lines * fontMetrics().lineSpacing() + 2 * qCeil(document()->documentMargin());
    setFixedHeight(frame.top() + frame.bottom() + viewport.top() + viewport.bottom() + text);
}
