#pragma once

// The fighter grid: one item per fighter, its name as text and its id as user-role data.

#include <QList>
#include <QListWidget>

#include "launcher/core/game_catalog.h"

class CharacterPicker final : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CharacterPicker)

public:
    explicit CharacterPicker(QWidget* parent = nullptr);
    ~CharacterPicker() override;

    // Refills the grid without emitting picked and selects selectedId, else the first fighter.
    void setRoster(const QList<Fighter>& roster, const QString& selectedId);
    // Selects and scrolls to the fighter; false and no change when the id is not in the grid.
    bool select(const QString& id);

signals:
    void picked(QString id);
};
