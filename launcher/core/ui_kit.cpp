/*
 * Builds the launcher's recurring pieces: dialogs, cards, scrolled pages, headers and figures, and
 * fills its choice boxes. The makers create the widgets, give them the object names the style
 * sheet selects by, and return a widget or the column for the caller to fill. Optional out
 * pointers hand back inner parts to update later; those belong to the returned widget and die with
 * it. Widgets made without a parent are the caller's until a layout or parent takes them.
 */
#include "launcher/core/ui_kit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

#include "launcher/core/regions.h"
#include "launcher/core/theme.h"
#include "launcher/core/widget_helpers.h"

namespace {

constexpr double CARD_TITLE_SPACING = 2;
constexpr double PAGE_TITLE_SPACING = 4;
constexpr double STAT_CAPTION_SPACING = 2;
constexpr int MAX_PING_CHOICES_MS[] = {60, 100, 150, 200};
// The rows follow the array's order with "Any" after them at index 4, so this must be adjusted
// when the array changes.
constexpr int MAX_PING_FALLBACK_INDEX = 2; // 150 ms
constexpr int CARD_EMBLEM_HEIGHT = 64;

} // namespace

// Works on a copy of the font, which has to be set back to take effect; family and size stay as
// they were.
void setLetterSpacing(QWidget* widget, double pixels) {
    QFont font = widget->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    widget->setFont(font);
}

// The dialog must not have a layout yet, as Qt refuses a second one. The returned column already
// holds the emblem, so what the caller adds appears below it. The dialog does not block the other
// windows.
QVBoxLayout* makeCardDialog(QDialog* dialog, const QString& title, int minimumWidth) {
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(minimumWidth);
    dialog->setModal(false);
    useDarkTitleBar(dialog);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(10);
    auto* emblem = new QLabel;
    emblem->setPixmap(logoPixmap(CARD_EMBLEM_HEIGHT));
    emblem->setAlignment(Qt::AlignCenter);
    column->addWidget(emblem);
    return column;
}

// A null objectName leaves the label unnamed, so it gets only the general label rules.
QLabel* makeLabel(const QString& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (objectName) {
        label->setObjectName(QString::fromLatin1(objectName));
    }
    return label;
}

QFrame* makeCard(const QString& title, QBoxLayout** layoutOut, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    // Without a title no heading is made, so the caller's first widget sits at the top of the
    // card.
    if (!title.isEmpty()) {
        QLabel* heading = makeLabel(title.toUpper(), "CardTitle", card);
        setLetterSpacing(heading, CARD_TITLE_SPACING);
        layout->addWidget(heading);
    }
    if (layoutOut) {
        *layoutOut = layout;
    }
    return card;
}

// Nests page, scroll area, content and column; the caller adds to the returned column, not to the
// page. The page must come without a layout, and its outer margins are zero so that the scroll bar
// touches the edge.
QVBoxLayout* makeScrolledColumn(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the view; without it the content would keep its own
    // size and not fill the page.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(10);
    return column;
}

QWidget* makePageHeader(const QString& title, const QString& subtitle, QLabel** subtitleOut) {
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    QLabel* heading = makeLabel(title.toUpper(), "PageTitle", header);
    setLetterSpacing(heading, PAGE_TITLE_SPACING);
    layout->addWidget(heading);
    QLabel* sub = makeLabel(subtitle, "PageSubtitle", header);
    sub->setWordWrap(true);
    layout->addWidget(sub);
    if (subtitleOut) {
        *subtitleOut = sub;
    }
    return header;
}

QWidget* makeStat(const QString& caption, QLabel** valueOut) {
    auto* stat = new QWidget;
    auto* layout = new QVBoxLayout(stat);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A dash stands in until the caller sets a figure through valueOut.
    QLabel* value = makeLabel(QStringLiteral("-"), "StatValue", stat);
    layout->addWidget(value);
    QLabel* label = makeLabel(caption.toUpper(), "StatLabel", stat);
    setLetterSpacing(label, STAT_CAPTION_SPACING);
    layout->addWidget(label);
    if (valueOut) {
        *valueOut = value;
    }
    return stat;
}

// Each row carries its limit in ms as item data. Emptying and filling emit the box's change
// signals, so a slot connected earlier runs during the fill.
void fillMaxPingCombo(QComboBox* box, int selectedMs) {
    box->clear();
    for (const int ms : MAX_PING_CHOICES_MS) {
        box->addItem(QStringLiteral("%1 ms").arg(ms), ms);
    }
    box->addItem(QCoreApplication::translate("UiKit", "Any"), 0);
    const int index = box->findData(selectedMs);
    // 100 selects row 1 and 0 selects "Any"; 120 is not on offer, so the box shows 150 ms.
    box->setCurrentIndex(index >= 0 ? index : MAX_PING_FALLBACK_INDEX);
}

void fillRegionCombo(QComboBox* box, const QString& selectedCode) {
    box->clear();
    for (const auto& [code, name] : regionList()) {
        box->addItem(name, code);
    }
    const int index = box->findData(selectedCode);
    // An unknown code selects the first region. If the list is empty, the box is left with no
    // selection.
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// Returns what the code filling the list stored under Qt::UserRole; a null list, no current row or
// no stored value gives an empty string.
QString currentItemData(QListWidget* list) {
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString currentItemText(QListWidget* list) {
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item ? item->text() : QString();
}
