/*
 * Paints the items of the music page's lists from values stored in each item under numbered roles,
 * and reports the size each item needs. The role numbers are local to a delegate: role 3 is a
 * subtitle for a tile, a heading flag for a slot and the current-song flag for a song. Each paint
 * wraps its work in a scope object that saves and restores the shared painter, so pens, brushes
 * and fonts cannot leak into the next item. Sizes and paint code share fixed pixel values and have
 * to change together.
 */
#include "launcher/jukebox/item_delegates.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>

#include "launcher/jukebox/tile_pictures.h"

namespace jukebox {

namespace {

const QColor HEADING(227, 29, 43);
const QColor SELECTED_FRAME(224, 48, 85);
const QColor MUTED(142, 135, 128);
const QColor LIGHT(233, 228, 220);
const QColor PLAYING(242, 193, 78);
const QColor BADGE(47, 168, 99);

// Square caps and bevel joins are Qt's defaults too; they are spelled out because this constructor
// takes the brush and the width together.
QPen widePen(const QColor& color, double width) {
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QVariant role(const QModelIndex& index, int offset) {
    return index.data(Qt::UserRole + offset);
}

// The three points are offsets from the box's top left corner, so each caller scales the tick to
// its own box. Pen and brush stay changed afterwards, which is why callers hold a PainterScope.
void drawCheck(QPainter* painter, const QRect& box, double width, const QPointF (&points)[3]) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(BADGE);
    painter->drawRoundedRect(box, 3, 3);
    painter->setPen(widePen(Qt::white, width));
    painter->setBrush(Qt::NoBrush);
    const QPointF at = box.topLeft();
    const QPointF line[3] = {at + points[0], at + points[1], at + points[2]};
    painter->drawPolyline(line, 3);
}

// Pairs save with restore even when a paint method returns early. Copying is deleted because a
// second destructor would restore a state that was never saved.
class PainterScope {
public:
    PainterScope(QPainter* painter, bool antialias) : m_painter(painter) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, antialias);
        painter->setRenderHint(QPainter::TextAntialiasing);
    }
    ~PainterScope() { m_painter->restore(); }
    PainterScope(const PainterScope&) = delete;
    PainterScope& operator=(const PainterScope&) = delete;

private:
    QPainter* m_painter;
};

} // namespace

// The layers go from back to front: picture, dimming, frame, check badge, then the two text lines.
// A different order would let the dimming cover the frame or the badge.
void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const PainterScope scope(painter, true);
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Centres the 148-pixel picture across the item: at the hinted width of 170 it starts 11
    // pixels in.
    const QRect c(rect.left() + (rect.width() - 148) / 2, rect.top() + 6, 148, 148);
    painter->drawPixmap(c, role(index, 1).value<QPixmap>());
    if (selected) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(widePen(SELECTED_FRAME, 3));
    } else {
        // Black over the picture dims tiles that are not selected; hovering lowers the alpha from
        // 95 to 40, so the tile brightens under the mouse.
        painter->fillRect(c, QColor(0, 0, 0, hovered ? 40 : 95));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(widePen(hovered ? QColor(142, 14, 28) : QColor(44, 44, 51), 1));
    }
    painter->drawRect(c.adjusted(1, 1, -1, -1));
    if (role(index, 4).toBool()) {
        drawCheck(painter, QRect(c.left() + 6, c.top() + 6, 18, 18), 2.2,
                  {QPointF(4, 9), QPointF(8, 13), QPointF(14, 5)});
    }
    const QFont titleFont = uiFont(13, true);
    painter->setFont(titleFont);
    painter->setPen(selected ? QColor(Qt::white) : QColor(201, 193, 184));
    const QRect u(rect.left() + 2, c.bottom() + 6, rect.width() - 4, 18);
    painter->drawText(
        u, Qt::AlignHCenter | Qt::AlignTop,
        QFontMetrics(titleFont).elidedText(role(index, 2).toString(), Qt::ElideRight, u.width()));
    painter->setFont(uiFont(11, false));
    painter->setPen(selected ? QColor(240, 154, 164) : MUTED);
    painter->drawText(QRect(u.left(), u.bottom() + 1, u.width(), 16),
                      Qt::AlignHCenter | Qt::AlignTop, role(index, 3).toString());
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The paint code above uses 6 pixels of margin, 148 of picture, then 18 for the title and 16
    // for the subtitle with small gaps. It ends about 193 pixels down, which fits into 200.
    return {170, 200};
}

void SlotDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const PainterScope scope(painter, true);
    const QRect rect = option.rect;
    const QString name = index.data(Qt::DisplayRole).toString();
    // A heading row needs just its name at the bottom left, so it leaves before the background and
    // the second line are drawn.
    if (role(index, 3).toBool()) {
        painter->setFont(uiFont(12, true));
        painter->setPen(HEADING);
        painter->drawText(rect.adjusted(10, 0, -6, -4), Qt::AlignLeft | Qt::AlignBottom, name);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const QRect r = rect.adjusted(2, 1, -2, -1);
    if (!selected) {
        painter->fillRect(r, hovered ? QColor(30, 30, 36) : QColor(22, 22, 26));
    } else {
        QLinearGradient gradient(r.topLeft(), r.topRight());
        gradient.setColorAt(0, QColor(154, 18, 34));
        gradient.setColorAt(1, QColor(70, 8, 15));
        painter->fillRect(r, gradient);
        painter->fillRect(QRect(r.left(), r.top(), 4, r.height()), SELECTED_FRAME);
    }
    painter->setFont(uiFont(14, true));
    // Role 2 decides the colour of the name alone; selection is shown by the gradient and the bar
    // at the left instead.
    painter->setPen(role(index, 2).toBool() ? QColor(Qt::white) : MUTED);
    // The upper half holds the name and the lower half the second line. Both split at r.height() /
    // 2, so the lines cannot overlap when the row height changes. Only the second line is
    // shortened to fit.
    painter->drawText(r.adjusted(14, 4, -8, -(r.height() / 2)), Qt::AlignLeft | Qt::AlignVCenter,
                      name.toUpper());
    const QFont small = uiFont(12, false);
    painter->setFont(small);
    painter->setPen(selected ? QColor(242, 198, 203) : QColor(168, 161, 154));
    const QRect second = r.adjusted(14, r.height() / 2, -8, -4);
    painter->drawText(
        second, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(small).elidedText(role(index, 1).toString(), Qt::ElideRight, second.width()));
}

QSize SlotDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Headings are lower than normal rows, so the view has to ask per item and a list using this
    // delegate cannot assume uniform sizes.
    return {option.rect.width(), role(index, 3).toBool() ? 30 : 48};
}

// Clears the selected state on a copy of the option and lets the base class paint the row. The
// base has restored the painter by then, so the mark for role 5 opens a scope of its own.
void OverviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_Selected;
    SlotDelegate::paint(painter, plain, index);
    if (role(index, 5).toBool()) {
        const PainterScope scope(painter, true);
        painter->setPen(Qt::NoPen);
        painter->fillRect(QRect(option.rect.right() - 20, option.rect.center().y() - 5, 10, 10),
                          PLAYING);
    }
}

QSize OverviewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // One constant size for each item, which the overview list relies on when it turns on uniform
    // item sizes.
    return {318, 50};
}

void TabDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const PainterScope scope(painter, false);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const QRect rect = option.rect;
    painter->setFont(uiFont(13, selected));
    painter->setPen(selected ? QColor(Qt::white) : hovered ? LIGHT : MUTED);
    painter->drawText(rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    if (selected) {
        // QRect::bottom() is the last row inside the rectangle. In a tab 34 pixels high from 0 it
        // is 33, so the bar covers rows 30 to 32 and leaves one row free below.
        painter->fillRect(QRect(rect.left() + 8, rect.bottom() - 3, rect.width() - 16, 3), HEADING);
    }
}

QSize TabDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Measured in bold even though unselected tabs are drawn in regular weight; otherwise
    // selecting a tab would make its text outgrow the width reserved for it.
    const QFontMetrics metrics(uiFont(13, true));
    return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 26, 34};
}

// Lays the row out from both ends: play mark and optional check from the left, kind and length
// from the right, and the title gets what remains between them.
void SongDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const PainterScope scope(painter, true);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current = role(index, 3).toBool();
    const QRect r = option.rect.adjusted(2, 1, -2, -1);
    // The current song's gradient wins over the selection colour, so a row that is both still
    // shows its selection through the frame drawn next.
    if (current) {
        QLinearGradient gradient(r.topLeft(), r.topRight());
        gradient.setColorAt(0, QColor(184, 20, 42));
        gradient.setColorAt(1, QColor(106, 10, 22));
        painter->fillRect(r, gradient);
    } else {
        painter->fillRect(r, selected  ? QColor(42, 20, 24)
                             : hovered ? QColor(30, 30, 36)
                                       : QColor(21, 21, 25));
    }
    if (selected) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(widePen(PLAYING, 1));
        // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's width and
        // height; the reduction keeps it inside the row.
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    }
    const QRect p(r.left(), r.top(), 34, r.height());
    // A song with an empty role 1 gets no mark, but the 34-pixel column stays reserved so titles
    // line up. Role 5 swaps the triangle for a square.
    if (!role(index, 1).toString().isEmpty()) {
        painter->setPen(Qt::NoPen);
        const QPoint centre = p.center();
        if (role(index, 5).toBool()) {
            painter->fillRect(QRect(centre.x() - 5, centre.y() - 5, 10, 10), PLAYING);
        } else {
            QColor mark = LIGHT;
            mark.setAlpha(hovered || selected ? 230 : 150);
            painter->setBrush(mark);
            const QPoint corners[3] = {centre + QPoint(-4, -6), centre + QPoint(7, 0),
                                       centre + QPoint(-4, 6)};
            painter->drawPolygon(corners, 3);
        }
    }
    int x = p.right() + 4;
    if (current) {
        const QRect box(x, r.center().y() - 8, 16, 16);
        drawCheck(painter, box, 2, {QPointF(4, 8), QPointF(7, 11), QPointF(12, 4)});
        x = box.right() + 8;
    }
    const QFont small = uiFont(11, false);
    const QString kind = role(index, 4).toString();
    const QString length = role(index, 2).toString();
    // Measured with the separator even when kind is empty. The text is then narrower than w, which
    // costs a little title space but cannot clip the length.
    const int w = QFontMetrics(small).horizontalAdvance(kind + QStringLiteral("   ") + length);
    painter->setFont(small);
    painter->setPen(current ? QColor(244, 208, 212) : MUTED);
    painter->drawText(QRect(r.right() - (w + 12), r.top(), w + 4, r.height()),
                      Qt::AlignRight | Qt::AlignVCenter,
                      kind.isEmpty() ? length : kind + QStringLiteral("   ") + length);
    const QRect t(x, r.top(), r.right() - (w + 12) - x, r.height());
    const QFont bold = uiFont(13, true);
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString shown = QFontMetrics(bold).elidedText(title, Qt::ElideRight, t.width());
    painter->setFont(bold);
    painter->setPen(current || selected ? QColor(Qt::white) : LIGHT);
    painter->drawText(t, Qt::AlignLeft | Qt::AlignVCenter, shown);
    const QString source = role(index, 6).toString();
    // The source is added only behind a title that was shown in full; after a shortened title
    // there is no room left. It starts where the bold title ends and is itself shortened to the
    // remaining width.
    if (!source.isEmpty() && shown == title) {
        const int v = QFontMetrics(bold).horizontalAdvance(title);
        const QFont regular = uiFont(13, false);
        painter->setFont(regular);
        painter->setPen(current ? QColor(244, 208, 212) : MUTED);
        painter->drawText(QRect(t.left() + v, t.top(), t.width() - v, t.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(regular).elidedText(QStringLiteral(" / ") + source,
                                                           Qt::ElideRight, t.width() - v));
    }
}

QSize SongDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), 32};
}

// Configures the list it is given and returns the same pointer, so a call can wrap the creation of
// the widget. Ownership does not change.
QListWidget* setupStrip(QListWidget* list) {
    list->setViewMode(QListView::ListMode);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(false);
    list->setMovement(QListView::Static);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse tracking and the hover attribute make the view repaint items as the mouse moves over
    // them without a button held, which the delegates' hover colours depend on.
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"));
    return list;
}

} // namespace jukebox
