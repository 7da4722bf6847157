/*
 * Cuts a label's text with an ellipsis when the contents rectangle is too narrow for it. One test,
 * isElided, decides both what is painted and whether the tool tip is set, so the two agree.
 * Painting, resizing and font or style changes refresh the tip.
 */
#include "launcher/core/eliding_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace {

// A text this short is never cut; a longer one keeps at least this much of its start.
constexpr int MIN_SHOWN_CHARS = 24;

} // namespace

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidingLabel::~ElidingLabel() = default;

QSize ElidingLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (text().size() <= MIN_SHOWN_CHARS) {
        return size;
    }
    const QString kept = text().left(MIN_SHOWN_CHARS) + QChar(0x2026);
    const QMargins margins = contentsMargins();
    // A 40-character text asks for room for its first 24 and the ellipsis; std::min below keeps
    // the result from exceeding QLabel's own hint.
    const int least =
        fontMetrics().horizontalAdvance(kept) + margins.left() + margins.right() + 2 * margin() + 1;
    size.setWidth(std::min(size.width(), least));
    return size;
}

bool ElidingLabel::isElided() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()) != text();
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown =
        isElided() ? fontMetrics().elidedText(text(), Qt::ElideRight, room.width()) : text();
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
    // A new text reaches the tool tip here, through the repaint it causes.
    updateToolTip();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateToolTip();
    }
}

void ElidingLabel::updateToolTip() {
    const QString tip = isElided() ? text() : QString();
    // setToolTip sends an event, so an unchanged tip is left alone on repaints.
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}
