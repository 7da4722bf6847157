/*
 * Shows fighters as a wrapping grid of fixed cells and reports the id of the one that becomes
 * current. setRoster rebuilds the items with signals blocked and restores the choice through
 * select. Outside it, a change of current item emits picked, whether it came from the user or from
 * select.
 */
#include "launcher/core/character_picker.h"

namespace {

// Larger than ITEM_SIZE by 8 by 6 pixels, which leaves a gap between neighbours.
constexpr QSize GRID_CELL(138, 42);
constexpr QSize ITEM_SIZE(130, 36);
constexpr int MIN_HEIGHT = 200;

} // namespace

CharacterPicker::CharacterPicker(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("CharacterGrid"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setGridSize(GRID_CELL);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumHeight(MIN_HEIGHT);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Null when the grid loses its current item, which is not a pick.
        if (current) {
            emit picked(current->data(Qt::UserRole).toString());
        }
    });
}

CharacterPicker::~CharacterPicker() = default;

void CharacterPicker::setRoster(const QList<Fighter>& roster, const QString& selectedId) {
    // Both clear and the new selection change the current item; unblocked, each refill would look
    // like a pick. The earlier state is kept so a caller's own block survives.
    const bool wasBlocked = blockSignals(true);
    clear();
    for (const Fighter& fighter : roster) {
        auto* item = new QListWidgetItem(fighter.name, this);
        item->setData(Qt::UserRole, fighter.id);
        item->setTextAlignment(Qt::AlignCenter);
        item->setSizeHint(ITEM_SIZE);
        if (fighter.secret) {
            item->setToolTip(tr("%1: unlockable in the game").arg(fighter.name));
        }
    }
    select(selectedId);
    // Reached with an unknown id; an empty roster leaves nothing selected.
    if (!currentItem() && count() > 0) {
        setCurrentRow(0);
    }
    blockSignals(wasBlocked);
}

bool CharacterPicker::select(const QString& id) {
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* entry = item(row);
        if (entry->data(Qt::UserRole).toString() == id) {
            setCurrentItem(entry);
            scrollToItem(entry);
            return true;
        }
    }
    return false;
}
